// Long runs and the search driver on a fake host: no main window, only what ShellHost offers.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "search/ui/stop_window.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/search_driver.h"
#include "support/gui/fake_host.h"

namespace tavolix {
namespace {

using namespace testing;

// Joins index and text with one space, so a row that was never numbered starts with a blank: " hit
// a" against "2 hit f1". The expectations below use that to tell renumbered lists from untouched
// ones.
std::vector<std::string> Contents(FakeHost& host) {
    std::vector<std::string> out;
    for (const auto& row : host.results.Results().Rows())
        out.push_back(row.index + " " + row.contentText.str());
    return out;
}

// The index stays empty here, so a number seen later was given by the run.
ResultRow Hit(const std::string& path) {
    ResultRow row;
    row.filePath = path;
    row.contentText = "hit " + path;
    return row;
}

TEST(LongRunTest, StopDuringTheThirdOfFiveFilesEndsAfterItAndGivesTheWindowBack) {
    FakeHost host;
    host.runs.SetStopWindowDelay(0);
    host.window.setGeometry(300, 200, 700, 500);
    // A row from before the run sets the list's row count apart from the run's own count: with two
    // files read the list holds 3 rows while the progress reports 2.
    host.results.Append({Hit("earlier")});
    const std::vector<std::string> files = {"f1", "f2", "f3", "f4", "f5"};
    // Written by the GUI thread and polled by the worker. It holds the third file open until the
    // handler has made its checks and pressed stop; without it the worker could finish the files
    // first.
    std::atomic<bool> thirdMayEnd{false};
    std::vector<std::size_t> stepped;  // worker thread only until the run ends

    bool checked = false;
    // Connected before RunFiles, because the signal comes while that call is still running. The
    // connection is single-shot, so the second run below neither repeats these checks nor presses
    // stop.
    QObject::connect(
        &host.runs, &LongRun::runStarted, &host.window,
        [&](StopWindow* stopWindow) {
            EXPECT_FALSE(host.MainWindowEnabled());
            EXPECT_EQ(host.runs.CurrentStopWindow(), stopWindow);
            WaitUntil([&] { return stopWindow->isVisible(); });
            EXPECT_EQ(stopWindow->windowTitle(), "停止搜索");
            EXPECT_TRUE(stopWindow->isModal());
            EXPECT_EQ(stopWindow->size(), QSize(181, 111));
            // In the middle of the main window, not at a fixed place on the screen.
            const QPoint offset = stopWindow->geometry().center() - QPoint(650, 450);
            // The main window is 700 by 500 at 300,200, so its middle is 300 + 350 = 650 and 200 +
            // 250 = 450. The small tolerance takes up the whole-pixel rounding of QRect::center().
            EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
            EXPECT_EQ(host.StatusText(0), "正在转换...");
            // Rows of the first two files arrive while the third is read, and it is shown.
            WaitUntil([&] { return host.results.rowCount() == 3 && host.StatusText(1) == "f3"; });
            // Row 0 is the earlier one, so row 1 is that of f1.
            EXPECT_EQ(host.results.Row(1).index, "");  // numbered at the end
            // The progress counts the run's own files and rows, never running ahead of the list.
            WaitUntil([&] { return host.progress.back().filesDone == 2; });
            EXPECT_TRUE(host.progressShown);
            EXPECT_EQ(host.progress.front().filesDone, 0u);
            EXPECT_EQ(host.progress.front().filesTotal, 5u);
            EXPECT_EQ(host.progress.back().filesTotal, 5u);
            // The third file is still held by the gate, so neither it nor its row may be counted
            // yet.
            EXPECT_EQ(host.progress.back().rowsFound, 2u);
            QTest::mouseClick(stopWindow->StopButton(), Qt::LeftButton);
            EXPECT_EQ(stopWindow->StopButton()->text(), "正在停止...");
            checked = true;
            // Set last: once the gate is open the worker may end the third file at once, and the
            // checks above need it still being read.
            thirdMayEnd = true;
        },
        Qt::SingleShotConnection);

    LongRunSteps steps;
    steps.busyStatus = "正在转换...";
    steps.doneMessage = "完成";
    steps.renumberResults = true;
    host.runs.RunFiles(steps, files,
                       [&](std::size_t index, const std::string& path, LongRunReport& report) {
                           stepped.push_back(index);
                           // The index counts from zero, so 2 is the third file. It is recorded
                           // before the wait and its row is added after it, so the row arrives
                           // when stop has already been pressed and must still be kept.
                           if (index == 2)
                               while (!thirdMayEnd)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           report.AddRows({Hit(path)});
                       });

    // Proves that the handler ran to its end; otherwise its expectations could be skipped without
    // a failure.
    ASSERT_TRUE(checked);
    EXPECT_EQ(stepped, (std::vector<std::size_t>{0, 1, 2}));
    // Renumbering covers the whole list and not just this run's rows: the earlier row gets 1 and
    // the run's rows go on from 2.
    EXPECT_EQ(Contents(host),
              (std::vector<std::string>{"1 hit earlier", "2 hit f1", "3 hit f2", "4 hit f3"}));
    EXPECT_EQ(host.dialogs.Take(), (std::vector<Shown>{{Shown::Info, "完成"}}));
    EXPECT_TRUE(host.MainWindowEnabled());
    EXPECT_EQ(host.StatusText(0), "就绪");
    EXPECT_EQ(host.StatusText(1), "");
    EXPECT_EQ(host.runs.CurrentStopWindow(), nullptr);
    EXPECT_FALSE(host.runs.Running());
    EXPECT_FALSE(host.progressShown);
    EXPECT_EQ(host.progress.back().filesDone, 3u);
    EXPECT_EQ(host.progress.back().rowsFound, 3u);

    // The next run starts afresh and goes through every file.
    stepped.clear();
    host.runs.RunFiles(steps, files, [&](std::size_t index, const std::string&, LongRunReport&) {
        stepped.push_back(index);
    });
    EXPECT_EQ(stepped.size(), 5u);
}

TEST(LongRunTest, AnErrorOfTheWorkShowsInTurnAndAFailureEndsTheRunAsAStopDoes) {
    FakeHost host;
    LongRunSteps steps;
    steps.doneMessage = "完成";
    std::vector<int> rowsWhenShown;
    host.runs.RunFiles(steps, {"a", "b", "c"},
                       [&](std::size_t, const std::string& path, LongRunReport& report) {
                           if (path == "b") {
                               // Reporting an error ends only this file's step, since the function
                               // returns normally. The run goes on with c, whose row is expected
                               // below.
                               report.Error(QString::fromStdString("转换失败:" + path));
                               return;
                           }
                           report.AddRows({Hit(path)});
                       });
    EXPECT_EQ(host.dialogs.Take(),
              (std::vector<Shown>{{Shown::Error, "转换失败:b"}, {Shown::Info, "完成"}}));
    // Not renumbered unless asked.
    EXPECT_EQ(Contents(host), (std::vector<std::string>{" hit a", " hit c"}));

    // A run without its own file loop counts the files of the file list, as they are reported
    // done.
    host.files.Append(std::vector<std::string>{"/d/1.xlsx", "/d/2.xlsx"});
    // Emptied so that front() is the first report of the next run and not one left from the run
    // above.
    host.progress.clear();
    // The exception comes after a row and a finished file were reported. Both must survive: the
    // list grows from 2 rows to 3, and the progress ends at 1 of 2 files with 1 row. The exception
    // does not reach the caller, and the closing message is shown without an error before it.
    host.runs.Run(steps, [](LongRunReport& report) {
        report.AddRows({Hit("d")});
        report.FileDone();
        throw std::runtime_error("lost");
    });
    EXPECT_EQ(host.dialogs.Take(), (std::vector<Shown>{{Shown::Info, "完成"}}));
    EXPECT_EQ(host.results.rowCount(), 3);
    EXPECT_TRUE(host.MainWindowEnabled());
    EXPECT_EQ(host.StatusText(0), "就绪");
    EXPECT_FALSE(host.progressShown);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.front().filesTotal, 2u);
    EXPECT_EQ(host.progress.back().filesDone, 1u);
    EXPECT_EQ(host.progress.back().rowsFound, 1u);
}

TEST(SearchDriverTest, RefusesOnAFakeHostWithTheWindowUnchanged) {
    struct Case {
        const char* text;
        bool files;
        const char* message;
    };
    // Each case passes the checks of the cases before it, which fixes their order: text first,
    // then files, then the office.
    const Case cases[] = {
        {"", true, "要寻找的内容不能为空"},
        {"a", false, "要搜索的文件不能留空,请添加后再试"},
        {"a", true, "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件"},
    };
    for (const auto& c : cases) {
        // A new host for each case keeps the files and messages of one case out of the next.
        FakeHost host;  // without an office
        host.searchText = QString::fromUtf8(c.text);
        if (c.files) host.files.Append("/d/a.xlsx");
        SearchDriver(host).Run();
        EXPECT_EQ(host.dialogs.Take(), (std::vector<Shown>{{Shown::Error, c.message}})) << c.text;
        EXPECT_TRUE(host.MainWindowEnabled());
        EXPECT_EQ(host.StatusText(0), "就绪");
        EXPECT_EQ(host.results.rowCount(), 0);
    }
}

}  // namespace
}  // namespace tavolix
