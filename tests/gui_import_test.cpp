// The import window on a fake host: loading text files and sheets, the three imports, the
// clean-ups with their keys, and the toolbar button of the real main window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "import/ui/import_window.h"
#include "search/ui/shown_text.h"
#include "support/fakes.h"
#include "support/gui/fake_host.h"
#include "support/gui/main_window_fixture.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

const QString S = QString(QChar(TermSeparator));
using Grid = std::vector<std::vector<QString>>;

class ImportWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        window_.reset();
        host_.reset();
    }

    // Opens the window on a host whose office knows `books_` (or on one without an office) and
    // waits for the window's office check.
    ImportWindow& Open(bool withOffice = true) {
        AutomationFactory factory;
        if (withOffice) {
            factory = [this] {
                auto office = std::make_unique<FakeAutomation>(books_);
                office->activeSheet = activeSheet_;
                office_ = office.get();
                return std::unique_ptr<AutomationBackend>(std::move(office));
            };
        }
        host_ = std::make_unique<FakeHost>(factory);
        window_ = std::make_unique<ImportWindow>(*host_, &host_->window);
        bool checked = false;
        QObject::connect(window_.get(), &ImportWindow::officeChecked, window_.get(),
                         [&](bool) { checked = true; });
        window_->show();
        WaitUntil([&] { return checked; });
        return *window_;
    }

    // Chooses `path` in the open dialog and waits for the load to end.
    void Load(const std::string& path) {
        bool done = false;
        auto connection = QObject::connect(window_.get(), &ImportWindow::sourceLoaded,
                                           window_.get(), [&](bool) { done = true; });
        host_->dialogs.files.push_back(QString::fromStdString(path));
        Click("按钮1");
        WaitUntil([&] { return done; });
        QObject::disconnect(connection);
    }

    std::string TextFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        WriteBytes(path, bytes);
        return path;
    }

    template <class T>
    T* Find(const char* name) {
        T* control = window_->findChild<T*>(QString::fromUtf8(name));
        EXPECT_TRUE(control) << name;
        return control;
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    void Type(const char* box, const QString& text) { Find<QLineEdit>(box)->setText(text); }

    // The data cells as shown, row by row; the column 序号 checked on the way.
    Grid Cells() {
        const QAbstractItemModel* model = Find<QTreeView>("超级列表框1")->model();
        Grid grid;
        for (int r = 0; r < model->rowCount(); ++r) {
            EXPECT_EQ(model->index(r, 0).data().toString(), QString::number(r + 1));
            grid.emplace_back();
            for (int c = 1; c < model->columnCount(); ++c)
                grid.back().push_back(model->index(r, c).data().toString());
        }
        return grid;
    }
    QStringList Headers() {
        const QAbstractItemModel* model = Find<QTreeView>("超级列表框1")->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        return headers;
    }
    QStringList Items(const char* combo) {
        QComboBox* box = Find<QComboBox>(combo);
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items;
    }

    std::string dir_ = MakeTempDir();
    FakeWorkbooks books_;
    int activeSheet_ = 1;
    FakeAutomation* office_ = nullptr;  // made on the office thread with the first task
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<ImportWindow> window_;
};

TEST_F(ImportWindowTest, ControlsCarryTheirCaptionsAndLayoutNames) {
    ImportWindow& w = Open();
    EXPECT_EQ(w.windowTitle(), "导入要搜索的文本");
    EXPECT_TRUE(w.isModal());
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"标签1", "选择要导入的文件："}, {"标签5", "设置列："},   {"标签6", "设置行："},
        {"标签7", "全部导入："},         {"标签2", "前缀清除："}, {"标签3", "文中清除："},
        {"标签4", "后缀清除："}};
    for (const auto& [name, caption] : labels)
        EXPECT_EQ(Find<QLabel>(name)->text(), QString::fromUtf8(caption)) << name;
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"按钮1", "打开"}, {"按钮5", "导入"}, {"按钮6", "导入"}, {"按钮7", "导入"},
        {"按钮2", "执行"}, {"按钮9", "执行"}, {"按钮10", "执行"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(Find<QPushButton>(name)->text(), QString::fromUtf8(caption)) << name;
    for (const char* box : {"编辑框1", "编辑框2", "编辑框3", "编辑框4"}) Find<QLineEdit>(box);
    for (const char* combo : {"组合框1", "组合框2"}) {
        EXPECT_EQ(Find<QComboBox>(combo)->count(), 0);
        EXPECT_EQ(Find<QComboBox>(combo)->currentIndex(), -1);
    }
    EXPECT_EQ(Headers(), QStringList{"序号"});
    // The grid takes the room the window gains.
    QTreeView* grid = Find<QTreeView>("超级列表框1");
    const QSize before = grid->size();
    w.resize(w.width() + 100, w.height() + 80);
    Settle();
    EXPECT_EQ(grid->size(), before + QSize(100, 80));
    // The open dialog offers spreadsheets and text files; cancelling it changes nothing.
    Click("按钮1");
    EXPECT_EQ(host_->dialogs.Take(),
              std::vector<Shown>({{Shown::OpenFile, QString::fromUtf8(kImportFilter)}}));
    EXPECT_EQ(Find<QLineEdit>("编辑框1")->text(), "");
}

TEST_F(ImportWindowTest, TextFilesLoadLineByLineUpToTheFirstEmptyLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<QString> lines;
    };
    const std::vector<Case> cases = {
        {"utf8.txt", "\xEF\xBB\xBF编号1\r\nID-2\r\n\r\nafter the gap\r\n", {"编号1", "ID-2"}},
        {"gb.txt", "\xD6\xD0\xCE\xC4\nx y\n\nz\n", {"中文", "x y"}},
        {"last.txt", "one\ntwo", {"one", "two"}},
        {"cr.txt", "a\rb\n", {"a\rb"}},  // a CR not before a LF is part of the line
        {"empty.txt", "", {}},
    };
    Open();
    for (const Case& c : cases) {
        const std::string path = TextFile(c.name, c.bytes);
        Load(path);
        EXPECT_EQ(Find<QLineEdit>("编辑框1")->text(), QString::fromStdString(path));
        EXPECT_EQ(Headers(), (QStringList{"序号", "A"})) << c.name;
        Grid expected;
        for (const QString& line : c.lines) expected.push_back({line});
        EXPECT_EQ(Cells(), expected) << c.name;
    }
    // A file that cannot be read leaves column A without rows, and no message.
    Load(dir_ + "/missing.txt");
    EXPECT_EQ(Headers(), (QStringList{"序号", "A"}));
    EXPECT_TRUE(Cells().empty());
    EXPECT_TRUE(host_->dialogs.Take().size() == 5 + 1);  // the open dialogs only
    EXPECT_EQ(office_->opened, std::vector<std::string>{});
}

TEST_F(ImportWindowTest, AWorkbookLoadsItsFirstShownSheetInOneBlockRead) {
    books_["/data/ids.xlsx"] = {
        FakeSheet("Other", {{"not", "this"}}),
        // Used area C5:E7, read by position: grid column A is sheet column C.
        FakeSheet("IDs", {{"编号", "名称", ""}, {"ID1", "", "x"}, {"ID2", "b", ""}}, 5, 3),
    };
    activeSheet_ = 2;
    Open();
    Load("/data/ids.xlsx");
    EXPECT_EQ(Headers(), (QStringList{"序号", "A", "B", "C"}));
    EXPECT_EQ(Cells(), (Grid{{"编号", "名称", ""}, {"ID1", "", "x"}, {"ID2", "b", ""}}));
    EXPECT_EQ(Items("组合框1"), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(Items("组合框2"), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Find<QComboBox>("组合框1")->currentText(), "A");
    EXPECT_EQ(Find<QComboBox>("组合框2")->currentText(), "1");
    EXPECT_EQ(office_->blockReads, 1);
    EXPECT_EQ(office_->cellReads, 0);
    EXPECT_EQ(office_->closed, 1);  // no document stays open
    EXPECT_TRUE(host_->dialogs.Take().size() == 1);

    // A workbook that does not open: the message, and the grid and boxes as they were.
    Load("/data/damaged.xls");
    EXPECT_EQ(host_->dialogs.Take().back(), (Shown{Shown::Error, "文件打开失败"}));
    EXPECT_EQ(Cells().size(), 3u);
    EXPECT_EQ(Items("组合框1"), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(Find<QLineEdit>("编辑框1")->text(), "/data/damaged.xls");
    // Upper-case TXT is no text file.
    Load("/data/LIST.TXT");
    EXPECT_EQ(office_->opened.back(), "/data/LIST.TXT");
}

TEST_F(ImportWindowTest, ASecondSheetWithFewerColumnsReplacesGridAndBoxes) {
    books_["/d/wide.xlsx"] = {FakeSheet("S", {{"1", "2", "3", "4"}, {"5", "6", "7", "8"}})};
    books_["/d/narrow.xlsx"] = {FakeSheet("S", {{"a", "b"}})};
    Open();
    Load("/d/wide.xlsx");
    Find<QComboBox>("组合框1")->setCurrentIndex(3);
    Load("/d/narrow.xlsx");
    EXPECT_EQ(Headers(), (QStringList{"序号", "A", "B"}));
    EXPECT_EQ(Items("组合框1"), (QStringList{"A", "B"}));
    EXPECT_EQ(Items("组合框2"), (QStringList{"1"}));
    EXPECT_EQ(Find<QComboBox>("组合框1")->currentText(), "A");
    EXPECT_EQ(Cells(), (Grid{{"a", "b"}}));
}

TEST_F(ImportWindowTest, ImportsAppendNonEmptyCellsEachFollowedByASeparator) {
    // Three rows: the column import skips the first, the row and whole imports do not.
    books_["/d/s.xlsx"] = {FakeSheet("S", {{"head", "H2"}, {"x", ""}, {"y", "z"}})};
    struct Case {
        const char* button;
        int columnItem, rowItem;
        QString box, expected;
    };
    const std::vector<Case> cases = {
        {"按钮5", 0, 0, "ab", "ab" + S + "x" + S + "y" + S},
        {"按钮5", 0, 0, "ab" + S, "ab" + S + "x" + S + "y" + S},
        {"按钮5", 0, 0, "", "x" + S + "y" + S},
        {"按钮5", 1, 0, "", "z" + S},
        {"按钮6", 0, 0, "ab", "ab" + S + "head" + S + "H2" + S},
        {"按钮6", 0, 1, "", "x" + S},
        {"按钮7", 0, 0, "ab", "ab" + S + "head" + S + "H2" + S + "x" + S + "y" + S + "z" + S},
    };
    Open();
    Load("/d/s.xlsx");
    for (const Case& c : cases) {
        host_->searchText = c.box;
        Find<QComboBox>("组合框1")->setCurrentIndex(c.columnItem);
        Find<QComboBox>("组合框2")->setCurrentIndex(c.rowItem);
        Click(c.button);
        EXPECT_EQ(host_->searchText, c.expected) << c.button << " " << c.box.toStdString();
        // Repeating an import appends the same terms again; the grid stays.
        Click(c.button);
        EXPECT_EQ(host_->searchText.size(), 2 * c.expected.size() - c.box.size() -
                                                (c.box.isEmpty() || c.box.endsWith(S) ? 0 : 1));
    }
    EXPECT_EQ(Cells().size(), 3u);
    EXPECT_TRUE(host_->dialogs.Take().size() == 1);  // no import shows a message
}

TEST_F(ImportWindowTest, ImportsOfNamesTheGridDoesNotHaveAppendNothing) {
    books_["/d/wide.xlsx"] = {FakeSheet("S", {{"1", "2", "3", "4"}, {"5", "6", "7", "8"}})};
    Open();
    // Nothing loaded: nothing selected, nothing named.
    host_->searchText = "ab";
    for (const char* button : {"按钮5", "按钮6"}) Click(button);
    EXPECT_EQ(host_->searchText, "ab");
    // An empty grid still gets the separator of the append rule from the whole import.
    Click("按钮7");
    EXPECT_EQ(host_->searchText, "ab" + S);

    // After a text load the boxes still describe the sheet: D names no column, row 2 no row.
    Load("/d/wide.xlsx");
    Find<QComboBox>("组合框1")->setCurrentIndex(3);
    Find<QComboBox>("组合框2")->setCurrentIndex(1);
    Load(TextFile("one.txt", "only\n"));
    host_->searchText = "ab";
    for (const char* button : {"按钮5", "按钮6"}) Click(button);
    EXPECT_EQ(host_->searchText, "ab");
    Find<QComboBox>("组合框2")->setCurrentIndex(0);
    Click("按钮6");
    EXPECT_EQ(host_->searchText, "ab" + S + "only" + S);
}

TEST_F(ImportWindowTest, CleanUpsChangeEachCellAtMostOncePerRun) {
    struct Case {
        const char* button;
        const char* box;
        QString text, cell;
        std::vector<QString> runs;  // the cell after each run
    };
    const std::vector<Case> cases = {
        {"按钮2", "编辑框2", "ab", "abab", {"ab", ""}},
        {"按钮10", "编辑框4", "ab", "abab", {"ab", ""}},
        {"按钮9", "编辑框3", "ab", "abab", {"abab"}},
        {"按钮9", "编辑框3", "-", "1-2-3", {"12-3", "123", "123"}},
        {"按钮9", "编辑框3", "-", "-1-2", {"-1-2"}},  // the first occurrence starts the cell
        {"按钮9", "编辑框3", "2", "1-2", {"1-2"}},    // ... or ends it
        {"按钮2", "编辑框2", "0", "00123", {"0123", "123", "123"}},
        {"按钮2", "编辑框2", "x", "x", {""}},
        {"按钮10", "编辑框4", "x", "x", {""}},
        {"按钮9", "编辑框3", "x", "x", {"x"}},
        {"按钮2", "编辑框2", "A", "abc", {"abc"}},
        {"按钮10", "编辑框4", "C", "abc", {"abc"}},
        {"按钮2", "编辑框2", "编号", "编号编号1", {"编号1", "1"}},
        {"按钮9", "编辑框3", "号", "编号号1", {"编号1", "编1"}},
        {"按钮10", "编辑框4", "号", "编号号", {"编号", "编"}},
    };
    Open();
    for (const Case& c : cases) {
        // The same cell in two rows: every cell is cleaned.
        Load(TextFile("cells.txt", c.cell.toStdString() + "\n" + c.cell.toStdString() + "\n"));
        Type(c.box, c.text);
        for (std::size_t run = 0; run < c.runs.size(); ++run) {
            Click(c.button);
            EXPECT_EQ(Cells(), (Grid{{c.runs[run]}, {c.runs[run]}}))
                << c.box << " " << c.text.toStdString() << " on " << c.cell.toStdString()
                << ", run " << run + 1;
        }
        Type(c.box, "");
    }
    // A cell emptied by a clean-up is skipped by the imports.
    Load(TextFile("cells.txt", "x\ny\n"));
    Type("编辑框2", "x");
    Click("按钮2");
    host_->searchText.clear();
    Click("按钮7");
    EXPECT_EQ(host_->searchText, "y" + S);
}

TEST_F(ImportWindowTest, AnEmptyCleanUpBoxIsRefused) {
    Open();
    Load(TextFile("a.txt", "abc\n"));
    host_->dialogs.Take();
    for (const char* button : {"按钮2", "按钮9", "按钮10"}) {
        Click(button);
        EXPECT_EQ(host_->dialogs.Take(), std::vector<Shown>({{Shown::Error, "请输入要搜索的内容"}}))
            << button;
    }
    EXPECT_EQ(Cells(), (Grid{{"abc"}}));
    // On an empty grid a clean-up does nothing and says nothing.
    Load(dir_ + "/missing.txt");
    host_->dialogs.Take();
    Type("编辑框2", "a");
    Click("按钮2");
    EXPECT_TRUE(host_->dialogs.Take().empty());
}

TEST_F(ImportWindowTest, EnterRunsTheCleanUpOnReleaseOrForTheSuffixOnPress) {
    ImportWindow& w = Open();
    Load(TextFile("a.txt", "aaaaaaab\n"));
    bool closed = false;
    QObject::connect(&w, &QDialog::finished, &w, [&](int) { closed = true; });
    const auto press = [](QLineEdit* box, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                          bool repeat = false, int key = Qt::Key_Return) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(box, &event);
    };
    const auto release = [](QLineEdit* box, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                            bool repeat = false, int key = Qt::Key_Return) {
        QKeyEvent event(QEvent::KeyRelease, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(box, &event);
    };
    const auto cell = [this] { return Cells().at(0).at(0); };

    QLineEdit* prefix = Find<QLineEdit>("编辑框2");
    prefix->setText("a");
    press(prefix);
    EXPECT_EQ(cell(), "aaaaaaab");  // a press does nothing here
    release(prefix);
    EXPECT_EQ(cell(), "aaaaaab");
    release(prefix, Qt::ShiftModifier);
    release(prefix, Qt::ControlModifier);
    release(prefix, Qt::NoModifier, true);  // the auto-repeat of a held key
    EXPECT_EQ(cell(), "aaaaaab");
    release(prefix, Qt::KeypadModifier, false, Qt::Key_Enter);
    EXPECT_EQ(cell(), "aaaaab");

    Load(TextFile("i.txt", "xaaay\n"));
    QLineEdit* inner = Find<QLineEdit>("编辑框3");
    inner->setText("a");
    press(inner);
    EXPECT_EQ(cell(), "xaaay");
    release(inner);
    EXPECT_EQ(cell(), "xaay");
    release(inner, Qt::AltModifier);
    EXPECT_EQ(cell(), "xaay");

    // The suffix box acts on the press, and again on each auto-repeated press.
    Load(TextFile("b.txt", "bxxxx\n"));
    QLineEdit* suffix = Find<QLineEdit>("编辑框4");
    suffix->setText("x");
    press(suffix);
    EXPECT_EQ(cell(), "bxxx");
    press(suffix, Qt::NoModifier, true);
    press(suffix, Qt::NoModifier, true);
    EXPECT_EQ(cell(), "bx");
    release(suffix);
    press(suffix, Qt::ShiftModifier);
    EXPECT_EQ(cell(), "bx");
    // An empty box refuses on the key as on the button.
    suffix->clear();
    host_->dialogs.Take();
    press(suffix);
    EXPECT_EQ(host_->dialogs.Take(), std::vector<Shown>({{Shown::Error, "请输入要搜索的内容"}}));
    // Enter never reaches the dialog as its own key.
    Settle();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(ImportWindowTest, WithoutAnOfficeTextFilesStillLoad) {
    ImportWindow& w = Open(false);
    EXPECT_EQ(
        host_->dialogs.Take(),
        std::vector<Shown>({{Shown::Error, "你的计算机上可能没有安装EXCEL程序,程序无法正常工作"}}));
    EXPECT_TRUE(w.isVisible());
    Load(TextFile("a.txt", "t1\nt2\n"));
    EXPECT_EQ(Cells(), (Grid{{"t1"}, {"t2"}}));
    Load("/d/any.xlsx");
    EXPECT_EQ(host_->dialogs.Take().back(), (Shown{Shown::Error, "文件打开失败"}));
    EXPECT_EQ(Cells(), (Grid{{"t1"}, {"t2"}}));
}

TEST_F(ImportWindowTest, ALineOfMegabytesShowsItsStartAndImportsWhole) {
    // One line of a text file can be any length; laying it all out froze the window.
    std::string line(1, 'a');
    while (line.size() < (3u << 20)) line += "数据1234";
    Open();
    Load(TextFile("long.txt", "head\n" + line + "\n"));
    const QString shown = Cells().at(1).at(0);
    EXPECT_EQ(shown.size(), kShownTextChars + 1);
    EXPECT_TRUE(QString::fromStdString(line).startsWith(shown.chopped(1)));
    EXPECT_EQ(shown.back(), QChar(0x2026));
    host_->searchText.clear();
    Click("按钮7");
    EXPECT_EQ(host_->searchText, "head" + S + QString::fromStdString(line) + S);
}

TEST_F(ImportWindowTest, AHundredThousandRowsLoadIntoTheViewAndScroll) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 100000; ++r) {
        rows.emplace_back();
        for (int c = 0; c < 10; ++c)
            rows.back().push_back("ID-" + std::to_string(r) + "-" + std::to_string(c));
    }
    books_["/d/big.xlsx"] = {FakeSheet("S", std::move(rows))};
    Open();
    Load("/d/big.xlsx");
    EXPECT_EQ(Find<QComboBox>("组合框2")->count(), 100000);
    QTreeView* view = Find<QTreeView>("超级列表框1");
    view->scrollToBottom();
    Settle();
    const QModelIndex last = view->model()->index(99999, 10);
    EXPECT_EQ(last.data().toString(), "ID-99999-9");
    Type("编辑框2", "ID-");
    Click("按钮2");
    EXPECT_EQ(last.data().toString(), "99999-9");
    Find<QComboBox>("组合框1")->setCurrentIndex(9);
    host_->searchText.clear();
    Click("按钮5");
    EXPECT_EQ(host_->searchText.count(S), 99999);
}

// The real main window: its toolbar button opens the window modally, and imports reach its
// search box.
TEST_F(SearchTest, ToolbarButtonOpensTheImportWindowOverTheSearchBox) {
    MainWindow& w = Open();
    const std::string list = File("ids.txt", "ID1\nID2\n");
    dialogs_->files.push_back(QString::fromStdString(list));
    QString caption;
    QObject::connect(
        &w, &MainWindow::modalWindowOpened, &w,
        [&](QDialog* dialog) {
            auto* window = qobject_cast<ImportWindow*>(dialog);
            ASSERT_TRUE(window);
            caption = window->windowTitle();
            QTimer::singleShot(0, window, [window] {
                window->LoadImportSource();
                window->ImportAll();
                window->reject();
            });
        },
        Qt::SingleShotConnection);
    w.findChild<QToolBar*>("工具条1")->actions()[1]->trigger();
    EXPECT_EQ(caption, "导入要搜索的文本");
    EXPECT_EQ(w.SearchText(), "ID1" + S + "ID2" + S);
}

}  // namespace
}  // namespace tavolix
