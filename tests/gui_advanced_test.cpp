// The advanced search window: opened from the menu, its two scopes and four conditions over an
// in-memory office, and the run around a search (status, stop, renumbering, the case option).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "advanced/ui/advanced_window.h"
#include "advanced/ui/condition_search.h"
#include "search/ui/stop_window.h"
#include "search/ui/term_edit.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "support/fakes.h"
#include "support/gui/fake_host.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

const QString S = QString(QChar(TermSeparator));
const std::string s(1, TermSeparator);
const std::string kOpenFailure = "打开失败,请手动查找";

template <class T>
T* Find(const QWidget& parent, const char* name) {
    T* control = parent.findChild<T*>(QString::fromUtf8(name));
    EXPECT_TRUE(control) << name;
    return control;
}

// The controls of group 1 (按单元格搜索) or 2 (按行搜索) by their layout names.
struct GroupControls {
    QGroupBox* frame;
    QLabel* conditionLabel;
    QComboBox* condition;
    QLabel* contentLabel;
    TermEdit* content;
    QPushButton* search;
};

GroupControls Group(const QWidget& window, int n) {
    if (n == 1)
        return {Find<QGroupBox>(window, "分组框1"), Find<QLabel>(window, "标签1"),
                Find<QComboBox>(window, "组合框1"), Find<QLabel>(window, "标签2"),
                Find<TermEdit>(window, "编辑框1"),  Find<QPushButton>(window, "按钮1")};
    return {Find<QGroupBox>(window, "分组框2"), Find<QLabel>(window, "标签4"),
            Find<QComboBox>(window, "组合框2"), Find<QLabel>(window, "标签3"),
            Find<TermEdit>(window, "编辑框2"),  Find<QPushButton>(window, "按钮2")};
}

// Picks the condition, types the terms joined with Ctrl+D and clicks the group's 搜索; returns
// when the search is over.
void SearchIn(const QWidget& window, int group, int condition, const std::vector<QString>& terms) {
    GroupControls g = Group(window, group);
    g.condition->setCurrentIndex(condition);
    g.content->SetText(QString());
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) QTest::keyClick(g.content, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClicks(g.content, terms[i]);
    }
    QTest::mouseClick(g.search, Qt::LeftButton);
}

// "sheetRef cellRef" of rows [from, end).
std::vector<std::string> Places(ResultListModel& results, int from) {
    std::vector<std::string> out;
    for (int i = from; i < results.rowCount(); ++i)
        out.push_back(results.Row(i).sheetRef + " " + results.Row(i).cellRef);
    return out;
}

void ExpectNumbered(ResultListModel& results) {
    for (int i = 0; i < results.rowCount(); ++i)
        EXPECT_EQ(results.Row(i).index, std::to_string(i + 1)) << i;
}

class AdvancedTest : public GuiTest {
  protected:
    // Opens the window with 高级 > 按条件搜索, lets `act` drive it, then closes it.
    void WithWindow(const std::function<void(AdvancedWindow&)>& act) {
        bool acted = false;
        QObject::connect(
            window_.get(), &MainWindow::modalWindowOpened, window_.get(),
            [&](QDialog* dialog) {
                // Once the window's own loop runs.
                QTimer::singleShot(0, dialog, [&, dialog] {
                    auto* advanced = qobject_cast<AdvancedWindow*>(dialog);
                    EXPECT_TRUE(advanced);
                    if (advanced) act(*advanced);
                    acted = true;
                    dialog->reject();
                });
            },
            Qt::SingleShotConnection);
        Item("高级", "按条件搜索")->trigger();
        EXPECT_TRUE(acted);
    }
};

TEST_F(AdvancedTest, OpensFromTheMenuModalInItsInitialStateEveryTime) {
    MainWindow& w = Open();
    const QStringList conditions = {"同时存在", "单一存在", "都不存在", "内容1存在内容2不存在"};
    auto checkInitial = [&](AdvancedWindow& window) {
        EXPECT_EQ(window.windowTitle(), "高级搜索");
        EXPECT_TRUE(window.isModal());
        EXPECT_EQ(window.parentWidget(), &w);
        EXPECT_GE(window.width(), 525);
        for (int n : {1, 2}) {
            GroupControls g = Group(window, n);
            EXPECT_EQ(g.frame->title(), n == 1 ? "按单元格搜索" : "按行搜索");
            EXPECT_EQ(g.conditionLabel->text(), "搜索条件：");
            EXPECT_EQ(g.contentLabel->text(), "要搜索的内容：");
            EXPECT_EQ(g.search->text(), "搜索");
            QStringList items;
            for (int i = 0; i < g.condition->count(); ++i) items << g.condition->itemText(i);
            EXPECT_EQ(items, conditions);
            EXPECT_EQ(g.condition->currentIndex(), 0);
            EXPECT_EQ(g.content->Text(), "");
            // Every caption fits at the font in use.
            for (QWidget* control : std::initializer_list<QWidget*>{
                     g.conditionLabel, g.contentLabel, g.search, g.condition})
                EXPECT_GE(control->width(), control->sizeHint().width())
                    << control->objectName().toStdString();
            EXPECT_GE(g.frame->width(), g.frame->minimumSizeHint().width());
            EXPECT_TRUE(g.frame->isAncestorOf(g.content));
        }
        EXPECT_TRUE(Group(window, 1).frame->geometry().bottom() <
                    Group(window, 2).frame->geometry().top());
    };
    WithWindow([&](AdvancedWindow& window) {
        checkInitial(window);
        Group(window, 1).condition->setCurrentIndex(2);
        Group(window, 2).condition->setCurrentIndex(3);
        QTest::keyClicks(Group(window, 1).content, "ab");
        QTest::keyClicks(Group(window, 2).content, "cd");
    });
    WithWindow(checkInitial);

    // A large font: the layouts make room for the captions.
    const QFont font = QApplication::font();
    QFont large = font;
    if (font.pointSizeF() > 0)
        large.setPointSizeF(font.pointSizeF() * 2);
    else
        large.setPixelSize(font.pixelSize() * 2);
    QApplication::setFont(large);
    WithWindow(checkInitial);
    QApplication::setFont(font);
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(AdvancedTest, CtrlDAppendsASeparatorAndEnterNeverSearches) {
    MainWindow& w = Open();
    w.Files().Append(File("a.xlsx"));
    WithWindow([&](AdvancedWindow& window) {
        for (int n : {1, 2}) {
            TermEdit* box = Group(window, n).content;
            QTest::keyClicks(box, "ab");
            box->moveCursor(QTextCursor::Start);
            QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
            EXPECT_EQ(box->Text(), "ab" + S);
            QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
            EXPECT_EQ(box->Text(), "ab" + S);
            EXPECT_TRUE(window.isVisible());
        }
    });
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(AdvancedTest, EachConditionInEachScopeAppendsItsHitsAndRenumbers) {
    const std::string a = dir_ + "/a.xlsx", gone = dir_ + "/gone.xls";
    // Sheet 2 "Daten": used range C6:F9.
    books_[a] = {
        FakeSheet("S1", {{"zz"}}),
        FakeSheet(
            "Daten",
            {{"ab", "", "abcd", ""}, {"ab", "cd", "", "y"}, {"", "", "", ""}, {"", "xab", "", ""}},
            6, 3)};
    MainWindow& w = Open();
    w.Files().Append(std::vector<std::string>{a, gone});
    ResultListModel& results = w.Results();

    struct Case {
        int group, condition;
        std::vector<std::string> places;  // of a.xlsx; gone.xls adds its open-failure row
    };
    const Case cases[] = {
        {1, 0, {"2 (Daten) E6"}},
        {1, 1, {"2 (Daten) C6", "2 (Daten) C7", "2 (Daten) D7", "2 (Daten) D9"}},
        {1,
         2,
         {"1 (S1) A1", "2 (Daten) D6", "2 (Daten) F6", "2 (Daten) E7", "2 (Daten) F7",
          "2 (Daten) C8", "2 (Daten) D8", "2 (Daten) E8", "2 (Daten) F8", "2 (Daten) C9",
          "2 (Daten) E9", "2 (Daten) F9"}},
        {1, 3, {"2 (Daten) C6", "2 (Daten) C7", "2 (Daten) D9"}},
        // Rows run from column A to the last used column.
        {2, 0, {"2 (Daten) A6:F6", "2 (Daten) A7:F7"}},
        {2, 1, {"2 (Daten) A9:F9"}},
        {2, 2, {"1 (S1) A1:A1", "2 (Daten) A8:F8"}},
        {2, 3, {"2 (Daten) A9:F9"}},
    };
    WithWindow([&](AdvancedWindow& window) {
        for (const auto& c : cases) {
            const int before = results.rowCount();
            SearchIn(window, c.group, c.condition, {"ab", "cd"});
            std::vector<std::string> expected;
            for (const auto& place : c.places) expected.push_back(place);
            expected.push_back("- -");
            EXPECT_EQ(Places(results, before), expected)
                << "group " << c.group << " condition " << c.condition;
            EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
            // The window stays for the next search; the main window is back.
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(window.isEnabled());
            EXPECT_TRUE(w.isEnabled());
            EXPECT_EQ(w.StatusText(0), "就绪");
            EXPECT_EQ(w.StatusText(1), "");
        }
    });
    ExpectNumbered(results);

    // The columns of a cell hit, a row hit and an open failure.
    const std::string content = "ab" + s + "cd";
    EXPECT_EQ(results.Row(0), (ResultRow{"1", "a.xlsx", a, "2 (Daten)", "E6", content, "abcd"}));
    EXPECT_EQ(results.Row(1), (ResultRow{"2", "gone.xls", gone, "-", "-", "-", kOpenFailure}));
    const int rowHits = 2 + 5 + 13 + 4;  // where the searches by row begin
    EXPECT_EQ(results.Row(rowHits + 1),
              (ResultRow{std::to_string(rowHits + 2), "a.xlsx", a, "2 (Daten)", "A7:F7", content,
                         "ab" + s + "cd" + s + s + "y" + s}));
    EXPECT_EQ(results.Row(rowHits + 6).contentText, s + s + s + s);  // the empty row 8
}

TEST_F(AdvancedTest, SearchesFollowTheCaseItemAndMixWithMainSearchesInOneNumbering) {
    WriteSettings(kPlainOptions);  // 不区分大小写 ticked
    XlsxLayout def;
    def.sharedStrings = {"Apple pie"};
    def.sheets = {{"Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"}};
    const std::string a = File("a.xlsx", BuildXlsx(def));
    books_[a] = {FakeSheet("Data", {{"Apple pie", "apple"}})};
    MainWindow& w = Open();
    w.Files().Append({a});

    Search("apple");  // the main search: one hit, A1
    EXPECT_EQ(Places(w.Results(), 0), (std::vector<std::string>{"1 (Data) A1"}));
    dialogs_->Take();
    WithWindow([&](AdvancedWindow& window) {
        SearchIn(window, 1, 0, {"APPLE"});
        EXPECT_EQ(Places(w.Results(), 1), (std::vector<std::string>{"1 (Data) A1", "1 (Data) B1"}));
        EXPECT_TRUE(w.IgnoreCaseFlag());
        // Terms keep their case: 存在内容 is the content as typed.
        EXPECT_EQ(w.Results().Row(1).matchedText, "APPLE");
    });
    Item("选项", "不区分大小写")->trigger();
    WithWindow([&](AdvancedWindow& window) {
        SearchIn(window, 2, 0, {"APPLE"});
        EXPECT_EQ(w.Results().rowCount(), 3);
        EXPECT_FALSE(w.IgnoreCaseFlag());
        SearchIn(window, 2, 0, {"Apple"});
        EXPECT_EQ(Places(w.Results(), 3), (std::vector<std::string>{"1 (Data) A1:B1"}));
    });
    Search("apple");
    EXPECT_EQ(Places(w.Results(), 4), (std::vector<std::string>{}));
    Search("Apple");
    EXPECT_EQ(Places(w.Results(), 4), (std::vector<std::string>{"1 (Data) A1"}));
    ExpectNumbered(w.Results());
    EXPECT_EQ(dialogs_->Take(), std::vector<Shown>(5, Shown{Shown::Info, "寻找文本完成"}));
}

TEST_F(AdvancedTest, EmptyContentAndEmptyFileList) {
    const std::string a = dir_ + "/a.xlsx";
    books_[a] = {FakeSheet("S", {{"x", ""}})};
    MainWindow& w = Open();
    WithWindow([&](AdvancedWindow& window) {
        // No files: the search ends at once.
        SearchIn(window, 1, 0, {"x"});
        EXPECT_EQ(w.Results().rowCount(), 0);
        EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));

        w.Files().Append({a});
        // No terms: every cell for 同时存在 and 都不存在, none for 单一存在.
        const std::pair<int, std::vector<std::string>> cases[] = {
            {0, {"1 (S) A1", "1 (S) B1"}}, {1, {}}, {2, {"1 (S) A1", "1 (S) B1"}}};
        for (const auto& [condition, places] : cases) {
            const int before = w.Results().rowCount();
            SearchIn(window, 1, condition, {});
            EXPECT_EQ(Places(w.Results(), before), places) << condition;
        }
        // Only separators: no terms either.
        Group(window, 2).content->SetText(S + S);
        QTest::mouseClick(Group(window, 2).search, Qt::LeftButton);
        EXPECT_EQ(w.Results().Row(w.Results().rowCount() - 1).matchedText, s + s);
        EXPECT_EQ(dialogs_->Take(), std::vector<Shown>(4, Shown{Shown::Info, "寻找文本完成"}));

        // 内容1存在内容2不存在 needs a first term: refused, nothing searched or changed.
        const int before = w.Results().rowCount();
        for (int n : {1, 2}) {
            Group(window, n).content->SetText(S);
            Group(window, n).condition->setCurrentIndex(3);
            QTest::mouseClick(Group(window, n).search, Qt::LeftButton);
            EXPECT_EQ(
                dialogs_->Take(),
                (std::vector<Shown>{
                    {Shown::Error, "按\"内容1存在内容2不存在\"搜索时,要搜索的内容不能为空"}}));
        }
        EXPECT_EQ(w.Results().rowCount(), before);
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(log_->opened.size(), 4u);  // the searches above, one file each
    });
}

// ---- on a fake host: the run itself, with the office held at a file

// An in-memory office whose opening of `held` waits until it is let go.
class HeldAutomation final : public AutomationBackend {
  public:
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        std::string held;
        bool reached = false;
        bool released = false;
        std::vector<std::string> opened;
    };
    HeldAutomation(FakeWorkbooks books, std::shared_ptr<Hold> hold)
        : inner_(std::move(books)), hold_(std::move(hold)) {}
    bool StartApplication() override { return inner_.StartApplication(); }
    bool IsApplicationStarted() override { return inner_.IsApplicationStarted(); }
    bool BindWorkbook() override { return inner_.BindWorkbook(); }
    bool OpenWorkbook(const std::string& path) override {
        std::unique_lock<std::mutex> lock(hold_->mutex);
        hold_->opened.push_back(path);
        if (path == hold_->held) {
            hold_->reached = true;
            hold_->cv.wait(lock, [&] { return hold_->released; });
        }
        return inner_.OpenWorkbook(path);
    }
    int SheetCount() override { return inner_.SheetCount(); }
    void SelectSheet(int n) override { inner_.SelectSheet(n); }
    std::string SheetName() override { return inner_.SheetName(); }
    UsedRange ReadUsedRange() override { return inner_.ReadUsedRange(); }
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_.CellText(column, row);
    }
    void CloseWorkbook() override { inner_.CloseWorkbook(); }
    bool ShowCell(int, const std::string&) override { return false; }
    void QuitApplication() override { inner_.QuitApplication(); }

  private:
    FakeAutomation inner_;
    std::shared_ptr<Hold> hold_;
};

TEST(AdvancedRunTest, StopDuringTheThirdOfFiveFilesEndsAfterItWithTheStatusShownMeanwhile) {
    auto hold = std::make_shared<HeldAutomation::Hold>();
    FakeWorkbooks books;
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back("/d/f" + std::to_string(i) + ".xls");
        books[files.back()] = {FakeSheet("S", {{"hit " + std::to_string(i)}})};
    }
    hold->held = files[2];
    FakeHost host([books, hold] { return std::make_unique<HeldAutomation>(books, hold); });
    host.runs.SetStopWindowDelay(0);
    host.options.ignoreCase = false;
    host.results.Append({ResultRow{"", "earlier", "", "", "", "", ""}});
    host.files.Append(files);
    AdvancedWindow window(host, host.ModalParent());
    window.show();

    bool stopped = false;
    QObject::connect(
        &host.runs, &LongRun::runStarted, &host.window,
        [&](StopWindow* stopWindow) {
            WaitUntil([&] {
                std::lock_guard<std::mutex> lock(hold->mutex);
                return hold->reached;
            });
            WaitUntil([&] { return host.results.rowCount() == 3 && stopWindow->isVisible(); });
            EXPECT_FALSE(host.MainWindowEnabled());
            EXPECT_FALSE(window.isEnabled());
            // The file about to be read in the state part, the last one opened in the file part.
            WaitUntil([&] { return host.StatusText(0) == "/d/f3.xls"; });
            EXPECT_EQ(host.StatusText(1), "/d/f2.xls");
            EXPECT_EQ(host.results.Row(1).index, "");  // numbered at the end
            QTest::mouseClick(stopWindow->StopButton(), Qt::LeftButton);
            EXPECT_EQ(stopWindow->StopButton()->text(), "正在停止...");
            stopped = true;
            std::lock_guard<std::mutex> lock(hold->mutex);
            hold->released = true;
            hold->cv.notify_all();
        },
        Qt::SingleShotConnection);
    SearchIn(window, 1, 0, {"hit"});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(hold->opened, (std::vector<std::string>{files[0], files[1], files[2]}));
    std::vector<std::string> contents;
    for (int i = 0; i < host.results.rowCount(); ++i)
        contents.push_back(host.results.Row(i).index + " " + host.results.Row(i).contentText.str());
    EXPECT_EQ(contents, (std::vector<std::string>{"1 ", "2 hit 1", "3 hit 2", "4 hit 3"}));
    EXPECT_TRUE(host.MainWindowEnabled());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(host.StatusText(0), "就绪");
    EXPECT_EQ(host.StatusText(1), "");
    EXPECT_EQ(host.dialogs.Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_FALSE(host.ignoreCaseFlag);

    // The next search scans every file.
    SearchIn(window, 1, 0, {"hit"});
    EXPECT_EQ(host.results.rowCount(), 9);
    EXPECT_EQ(host.results.Row(8).index, "9");
}

TEST(AdvancedRunTest, WithoutAnOfficeEveryFileGivesItsOpenFailureRow) {
    FakeHost host;  // no office
    host.runs.SetStopWindowDelay(0);
    host.files.Append(std::vector<std::string>{"/d/a.xlsx", "/d/b.xls"});
    RunConditionSearch(host, ConditionScope::ByRow, 2, "x");
    ASSERT_EQ(host.results.rowCount(), 2);
    EXPECT_EQ(host.results.Row(1),
              (ResultRow{"2", "b.xls", "/d/b.xls", "-", "-", "-", kOpenFailure}));
    EXPECT_EQ(host.dialogs.Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_TRUE(host.MainWindowEnabled());
}

}  // namespace
}  // namespace tavolix
