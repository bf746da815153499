// The conversion to text as the window runs it: checks, folder, the long run, stopping.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <filesystem>

#include "search/ui/stop_window.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "support/gui/fake_host.h"
#include "support/gui/main_window_fixture.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Runs the command that converts the listed spreadsheets to text, first against a FakeHost and at
// the end in a real MainWindow. A test fills the file list, queues the folder answer (or leaves
// none, which cancels), runs the command and compares the dialogs, status texts and output bytes.
// The command returns only when the run is over, so whatever must be seen during a run is checked
// in a handler of runStarted, connected beforehand.
const std::string kRule = "*-*-*-*-*-*-*-*-*-*-*-*-*-*";

std::string Header(const std::string& name) { return kRule + "  " + name + "  " + kRule + "\r\n"; }

// Sorted because directory_iterator gives entries in no specified order, while the tests compare
// whole lists.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The text is pasted into the sheet's XML as it is, so it must not contain & or <.
std::string Workbook(const std::string& text) {
    XlsxLayout layout;
    layout.sheets = {
        {"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>"}};
    return BuildXlsx(layout);
}

class ConvertWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With no delay the stop window comes up even for these tiny runs; the runStarted handlers
        // wait until it is visible.
        host_.runs.SetStopWindowDelay(0);
        fs::create_directories(out_);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        WriteBytes(path, bytes);
        return path;
    }
    // Needs RegisterPartCommands(host_) first. The ASSERT leaves only this helper, not the calling
    // test, and keeps operator[] from adding an empty entry for a command that was never
    // registered.
    void Convert() {
        ASSERT_TRUE(host_.commands.count(ShellCommand::ConvertToText));
        host_.commands[ShellCommand::ConvertToText]();
    }

    FakeHost host_;
    std::string dir_ = MakeTempDir();
    // Must stay below dir_: members are initialised in declaration order and this one reads dir_.
    std::string out_ = dir_ + "/out";
};

TEST_F(ConvertWindowTest, AnEmptyListOrACancelledFolderWritesNothing) {
    RegisterPartCommands(host_);
    Convert();
    // Only the error is recorded: with an empty list the folder browser is not opened. Take() also
    // empties the record, so the next comparison starts afresh.
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::Error, "请先添加表格文件"}}));

    host_.files.Append(File("a.xlsx", Workbook("a")));
    Convert();  // the folder browser answers nothing
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"}}));
    EXPECT_EQ(host_.StatusText(0), "文件转换被取消");
    EXPECT_TRUE(host_.MainWindowEnabled());
    EXPECT_TRUE(Names(out_).empty());
}

TEST_F(ConvertWindowTest, ARunConvertsEveryFileOffTheGuiThreadAndReportsWhatFailed) {
    RegisterPartCommands(host_);
    // Two jobs, yet the names, messages and counts expected below are exact, so the outcome must
    // not depend on which file finishes first.
    host_.jobs = 2;
    // The .xls file holds xlsx bytes and still converts, so the extension does not decide how a
    // file is read.
    const std::string a = File("a.xlsx", Workbook("first")), b = File("b.xls", Workbook("second")),
                      bad = File("bad.xls", "no workbook"), missing = dir_ + "/missing.xlsx";
    // The path a is listed twice to force a clash of output names: the first becomes a.xlsx.txt,
    // the second a.xlsx_1.txt. The missing file gives neither an output nor a message.
    host_.files.Append({a, missing, bad, b, a});
    host_.dialogs.folders.push_back(QString::fromStdString(out_));

    bool checked = false;
    QObject::connect(
        &host_.runs, &LongRun::runStarted, &host_.window,
        [&](StopWindow* stopWindow) {
            EXPECT_FALSE(host_.MainWindowEnabled());
            WaitUntil([&] { return stopWindow->isVisible(); });
            EXPECT_TRUE(stopWindow->isModal());
            checked = true;
        },
        Qt::SingleShotConnection);
    Convert();
    // Guards against a run that never emitted runStarted, in which case the checks in the handler
    // would have been skipped silently.
    ASSERT_TRUE(checked);
    // No office here: the file the reader refuses cannot be converted, and the run goes on.
    EXPECT_EQ(host_.dialogs.Take(),
              (std::vector<Shown>{{Shown::Folder, "选择文件夹"},
                                  {Shown::Error, QString::fromStdString("转换失败:" + bad)},
                                  {Shown::Info, "excel表格文档转换成TXT完成"}}));
    EXPECT_EQ(Names(out_), (std::vector<std::string>{"a.xlsx.txt", "a.xlsx_1.txt", "b.xls.txt"}));
    // The cell's text is followed by \x01, and the single row by four line ends in all.
    EXPECT_EQ(ReadBytes(out_ + "/a.xlsx_1.txt"), Header("S") + "first\x01\r\n\r\n\r\n\r\n");
    EXPECT_EQ(ReadBytes(out_ + "/b.xls.txt"), Header("S") + "second\x01\r\n\r\n\r\n\r\n");
    EXPECT_TRUE(host_.MainWindowEnabled());
    EXPECT_EQ(host_.StatusText(0), "就绪");
    EXPECT_EQ(host_.StatusText(1), "");
    EXPECT_EQ(host_.runs.CurrentStopWindow(), nullptr);
    EXPECT_EQ(host_.results.rowCount(), 0);
    ASSERT_FALSE(host_.progress.empty());
    // Skipped and failed files count as done too: three outputs, but 5 of 5.
    EXPECT_EQ(host_.progress.back().filesDone, 5u);
    EXPECT_EQ(host_.progress.back().filesTotal, 5u);

    // A folder that cannot take a file ends the run with one message and its reason.
    host_.dialogs.folders.push_back(QString::fromStdString(dir_ + "/gone"));
    Convert();
    auto shown = host_.dialogs.Take();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].kind, Shown::Error);
    EXPECT_TRUE(shown[1].text.startsWith(
        QString::fromStdString("转换失败:" + dir_ + "/gone/a.xlsx.txt\n")));
    // Longer than the prefix alone, so some reason follows the line break. Its wording is left
    // open.
    EXPECT_GT(shown[1].text.size(),
              QString::fromStdString("转换失败:" + dir_ + "/gone/a.xlsx.txt\n").size());
    EXPECT_EQ(shown[2], (Shown{Shown::Info, "excel表格文档转换成TXT完成"}));
}

TEST_F(ConvertWindowTest, StopDuringTheThirdOfFiveFilesLeavesThreeOutputs) {
    RegisterPartCommands(host_);
    FakeWorkbooks tables;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(File("f" + std::to_string(i) + ".xls", "x"));
        // The bytes on disk are just "x"; the cell values come from this map, keyed by path. File
        // number 2 therefore converts to the text "2".
        tables[files.back()] = {FakeSheet("S", {{std::to_string(i)}})};
    }
    auto gate = std::make_shared<Gate>();
    gate->allowance = 2;  // the third file waits
    // The map is copied into the factory, but the gate is shared, so the calls counted and the
    // permission to go on are the same for the test and for every table made here.
    host_.tables = [tables, gate] { return std::make_unique<GatedTable>(tables, gate); };
    host_.files.Append(files);
    host_.dialogs.folders.push_back(QString::fromStdString(out_));

    bool stopped = false;
    QObject::connect(
        &host_.runs, &LongRun::runStarted, &host_.window,
        [&](StopWindow* stopWindow) {
            // Three calls with an allowance of two means that the third file is being held at the
            // gate, so the click is sure to land in the middle of it.
            WaitUntil([&] { return gate->Calls() == 3 && stopWindow->isVisible(); });
            WaitUntil([&] { return host_.StatusText(1) == QString::fromStdString(files[2]); });
            // The window answers while a file is converted.
            QTest::mouseClick(stopWindow->StopButton(), Qt::LeftButton);
            EXPECT_EQ(stopWindow->StopButton()->text(), "正在停止...");
            stopped = true;
            // Opened only after the click. The other way round, the run could reach the fourth
            // file before it learned of the stop.
            gate->Open();
        },
        Qt::SingleShotConnection);
    Convert();
    ASSERT_TRUE(stopped);
    // Still three: the file in progress is finished and written, and f3 and f4 are never begun.
    EXPECT_EQ(gate->Calls(), 3);
    EXPECT_EQ(Names(out_), (std::vector<std::string>{"f0.xls.txt", "f1.xls.txt", "f2.xls.txt"}));
    EXPECT_EQ(ReadBytes(out_ + "/f2.xls.txt"), Header("S") + "2\x01\r\n\r\n\r\n\r\n");
    EXPECT_EQ(host_.dialogs.Take(),
              (std::vector<Shown>{{Shown::Folder, "选择文件夹"},
                                  {Shown::Info, "excel表格文档转换成TXT完成"}}));
    EXPECT_TRUE(host_.MainWindowEnabled());
    EXPECT_EQ(host_.StatusText(0), "就绪");
}

class ConvertMainWindowTest : public GuiTest {};

TEST_F(ConvertMainWindowTest, TheToolbarButtonConvertsThroughTheReaderAndTheOffice) {
    // The second file is no workbook on disk, so its text can only come from the entry in books_,
    // whose sheet is called "Shown".
    const std::string a = File("a.xlsx", Workbook("by reader")), b = File("b.et", "not a book");
    books_[b] = {FakeSheet("Shown", {{"x", "y"}})};
    MainWindow& w = Open();
    w.Files().Append(std::vector<std::string>{a, b});
    const std::string out = dir_ + "/out";
    fs::create_directories(out);
    dialogs_->folders.push_back(QString::fromStdString(out));
    // Picked by position, so adding an action ahead of it shifts the index; the text check on the
    // next line catches that.
    QAction* button = w.findChild<QToolBar*>("工具条1")->actions()[4];
    EXPECT_EQ(button->text(), "表格批量转TXT");
    button->trigger();
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"},
                                                    {Shown::Info, "excel表格文档转换成TXT完成"}}));
    EXPECT_EQ(ReadBytes(out + "/a.xlsx.txt"), Header("S") + "by reader\x01\r\n\r\n\r\n\r\n");
    // Every cell is followed by \x01, the last one of the row included: x\x01y\x01.
    EXPECT_EQ(ReadBytes(out + "/b.et.txt"), Header("Shown") + "x\x01y\x01\r\n\r\n\r\n\r\n");
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.StatusText(0), "就绪");
}

}  // namespace
}  // namespace tavolix
