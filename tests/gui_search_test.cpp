// The main search as a user runs it: real files, the office, stopping, the stop window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <stdexcept>

#include "search/ui/stop_window.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/search_box.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

const QString S = QString(QChar(TermSeparator));

// Results add up over searches and are numbered through; just the clear action removes them.
TEST_F(SearchTest, RowsOfARealSearchAccumulateAreRenumberedAndClearedOnlyOnRequest) {
    // The settings are written before the window opens, since it takes them over at the start.
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    // The missing file stands between two good ones: it adds no row and no message, and the search
    // goes on to the file after it.
    AddFiles({a_, dir_ + "/missing.xlsx", b_});
    Search("Apple" + S + "banana" + S + "kiwi");
    // The matched column gives the term as it was typed, the last column the text of the cell: the
    // term "banana" finds "Banana". The term "kiwi" is found nowhere and leaves no row.
    const Rows first = {
        {"1", "a.xlsx", a_, "1 (Data)", "A1", "apple", "apple pie"},
        {"2", "a.xlsx", a_, "1 (Data)", "B2", "banana", "Banana"},
        {"3", "b.xlsx", b_, "1 (Sheet1)", "A1", "apple", "apple"},
    };
    EXPECT_EQ(ResultTexts(w), first);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_EQ(SearchEdit(w)->height(), 20);
    EXPECT_EQ(w.Runs().CurrentStopWindow(), nullptr);
    // Looks through all top-level windows as well, because a stop window left behind would not
    // have to be the one the run knows about.
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<StopWindow*>(top));

    // Whole rows, case kept.
    Item("选项", "整行输出")->trigger();
    Item("选项", "不区分大小写")->trigger();
    Search("Banana");
    Rows all = first;
    // The whole row from column A: the empty A2 too.
    const std::string sep(1, TermSeparator);
    // Cells A2, B2 and C2 joined by the separator. The empty A2 leaves a separator at the front,
    // so positions in the text still match the columns. The number 4 continues the first search.
    all.push_back({"4", "a.xlsx", a_, "1 (Data)", "B2", "Banana", sep + "Banana" + sep + "none"});
    EXPECT_EQ(ResultTexts(w), all);
    EXPECT_FALSE(w.IgnoreCaseFlag());

    w.findChild<QToolBar*>("工具条1")->actions()[0]->trigger();
    EXPECT_EQ(w.Results().rowCount(), 0);
    // Clearing an empty list is allowed and changes nothing.
    w.ClearResults();
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

TEST_F(SearchTest, NormalModeReadsThroughTheOffice) {
    WriteSettings(
        "[设置]\r\n单一搜索=0\r\n完全匹配=1\r\n不区分大小写=0\r\n整行输出=0\r\n模式=1\r\n");
    // These sheets are what the fake office serves for a_, whose file on disk holds other texts.
    // Finding ID7 thus shows that the file was read through the office. With full match on, "ID7 "
    // with its trailing space is no hit.
    books_[a_] = {FakeSheet("One", {{"x"}}), FakeSheet("Two", {{"", "ID7"}, {"ID7 "}})};
    MainWindow& w = Open();
    AddFiles({a_, dir_ + "/nothing.xls"});
    Search("ID7");
    EXPECT_EQ(ResultTexts(w), (Rows{{"1", "a.xlsx", a_, "2 (Two)", "B1", "ID7", "ID7"}}));
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

// Each search here has nothing to find, for a different reason: no term, no existing file, no
// mode. All of them end with the usual message and a usable window.
TEST_F(SearchTest, SeparatorsOnlyMissingFilesAndNoModeEndNormally) {
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    AddFiles({dir_ + "/gone.xlsx", dir_ + "/gone.xls"});
    Search(S + S);
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));

    AddFiles({a_});
    // setChecked changes the mark without the triggered signal of a real click. That leaves
    // neither mode chosen.
    Item("搜索模式", "智能搜索")->setChecked(false);
    EXPECT_FALSE(w.CurrentOptions().hasMode);
    Search("apple");
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

// The gate makes the timing certain: five files pass, then the two workers wait inside the sixth
// and seventh. The run cannot end by itself before the checks are through.
TEST_F(SearchTest, StopEndsTheRunAfterTheFilesInProgressWhileTheWindowAnswers) {
    WriteSettings(kPlainOptions);
    auto gate = std::make_shared<Gate>();
    gate->allowance = 5;
    FakeWorkbooks tables;
    std::vector<std::string> files;
    for (int i = 0; i < 500; ++i) {
        files.push_back(File("many/f" + std::to_string(1000 + i) + ".xls"));
        tables[files.back()] = {FakeSheet("S", {{"hit " + std::to_string(i)}})};
    }
    // Each table made here has its own copy of the fake files but shares the one gate, so the
    // calls of both workers are counted together and released together.
    table_ = [tables, gate] { return std::make_unique<GatedTable>(tables, gate); };
    MainWindow& w = Open();
    AddFiles(files);
    w.SetSearchText("hit");
    auto* progress = w.findChild<QProgressBar*>("progress");
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisible());

    // The click on the search button returns when the run is over, so whatever is to be seen
    // during the run has to be checked in the runStarted handler. The flag shows that the handler
    // got to its end.
    bool stopped = false;
    QObject::connect(
        &w.Runs(), &LongRun::runStarted, &w,
        [&](StopWindow* stopWindow) {
            EXPECT_FALSE(w.isEnabled());
            // Five files pass, then both workers hold a file each.
            WaitUntil([&] { return w.Results().rowCount() == 5 && gate->Calls() == 7; });
            // Rows appear in the order of the files although two workers read them.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(w.Results().Row(i).contentText, "hit " + std::to_string(i));
            EXPECT_EQ(w.Results().Row(0).index, "");  // numbered at the end
            WaitUntil([&] { return stopWindow->isVisible(); });
            EXPECT_EQ(stopWindow->windowTitle(), "停止搜索");
            EXPECT_TRUE(stopWindow->isModal());
            EXPECT_EQ(w.StatusText(0), "正在搜索...");
            EXPECT_FALSE(w.StatusText(1).isEmpty());  // a file being read
            // The stop window is centred on the main window; two pixels in total are allowed for
            // rounding.
            const QPoint offset = stopWindow->frameGeometry().center() - w.frameGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
            // How far the run is: files done of the files listed, rows found.
            WaitUntil([&] { return progress->text() == "文件 5/500,已找到 5 条"; });
            EXPECT_TRUE(progress->isVisible());
            // Neither the main window nor the stop window closes during the run.
            w.close();
            EXPECT_TRUE(w.isVisible());
            // Closing the stop window is no stop.
            stopWindow->close();
            EXPECT_TRUE(stopWindow->isVisible());
            QPushButton* button = stopWindow->StopButton();
            EXPECT_EQ(button->text(), "停止");
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(button->text(), "正在停止...");
            EXPECT_FALSE(button->isEnabled());
            stopped = true;
            // The gate opens only after the stop was clicked. The other way round, the workers
            // could take further files and the count of 7 would no longer hold.
            gate->Open();
        },
        Qt::SingleShotConnection);
    SearchButton(w)->click();
    ASSERT_TRUE(stopped);
    // The two files in progress finished; no further file was started.
    EXPECT_EQ(gate->Calls(), 7);
    ASSERT_EQ(w.Results().rowCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(w.Results().Row(i).index, std::to_string(i + 1));
        EXPECT_EQ(w.Results().Row(i).contentText, "hit " + std::to_string(i));
    }
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_FALSE(progress->isVisible());
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && qobject_cast<StopWindow*>(top));

    // The next run starts afresh and scans every file.
    SearchButton(w)->click();
    // The gate is still open, so the second run reads all 500 files: 7 + 500 calls. Its rows
    // follow the seven kept ones, and the last, number 507, comes from file 499. The handler is
    // gone after one use and does not stop this run.
    EXPECT_EQ(gate->Calls(), 507);
    ASSERT_EQ(w.Results().rowCount(), 507);
    EXPECT_EQ(w.Results().Row(506).index, "507");
    EXPECT_EQ(w.Results().Row(506).contentText, "hit 499");
}

// Counts the times a window is shown.
class ShowCounter : public QObject {
  public:
    int shows = 0;
    // Returning false passes the event on, so counting does not change how the window behaves.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

// The filter is installed on the window before the result is checked, so even a brief appearance
// would be counted. The call returns after the work is done, which is why ran can be read straight
// away.
TEST(StopWindowTest, AShortRunNeverShowsItAndAFailureReachesTheCaller) {
    StopFlag stop{false};
    ShowCounter counter;
    bool ran = false;
    RunWithStopWindow(
        stop, [&] { ran = true; }, 600000,
        [&](StopWindow* window) { window->installEventFilter(&counter); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(counter.shows, 0);
    // An exception from the work comes out of the call itself. Neither run may set the stop flag,
    // since nobody pressed stop.
    EXPECT_THROW(RunWithStopWindow(stop, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(stop.load());
}

}  // namespace
}  // namespace tavolix
