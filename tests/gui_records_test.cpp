// The record and export commands: 保存记录, 打开记录 and 导出搜索结果 on a fake host, and their
// menu and toolbar items on the real window.
#include <gtest/gtest.h>

#include <QToolBar>
#include <filesystem>

#include "platform/workbook_reader.h"
#include "records/record_codec.h"
#include "records/record_file.h"
#include "records/result_export.h"
#include "records/ui/record_commands.h"
#include "support/address_space_limit.h"
#include "support/file_size_limit.h"
#include "support/gui/fake_host.h"
#include "support/gui/main_window_fixture.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

// The fake dialogs log a file dialog by its filter text, so these two strings let the expectations
// tell a record dialog from an export dialog.
const QString kRecordDialog = QString::fromUtf8(kRecordFilter);
const QString kExportDialog = QString::fromUtf8(kExportFilterAllForms);

// Builds a row in which just the file name, path and text vary. The first field, 序号, stays empty:
// RenumberResults fills it in the list, and a record read back from disk has it empty again.
ResultRow Hit(const std::string& file, const std::string& text) {
    return ResultRow{"", file, "D:\\" + file, "1 (Sheet1)", "B7", "abc", text};
}

// Each test gets its own host, lists and temporary folder. The helpers follow one pattern: queue
// the answer for the file dialog, run the command, then let the test compare what the dialogs
// logged. Take() hands over that log and empties it, so each expectation covers what happened
// since the previous Take().
class RecordCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.window.setObjectName("main");
        RegisterRecordCommands(host_);
    }
    void Run(ShellCommand command) { host_.commands.at(command)(); }
    // The result list with 序号 as shown.
    const std::vector<ResultRow>& Rows() { return host_.results.Results().Rows(); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // The path has to be queued before the command runs, because the command asks for it while
    // running. Running a command with no path queued stands for the user cancelling the dialog.
    void Save(const std::string& path) {
        host_.dialogs.saveFiles.push_back(QString::fromStdString(path));
        Run(ShellCommand::SaveRecord);
    }
    void OpenFile(const std::string& path) {
        host_.dialogs.files.push_back(QString::fromStdString(path));
        Run(ShellCommand::OpenRecord);
    }
    void Export(const std::string& path) {
        host_.dialogs.saveFiles.push_back(QString::fromStdString(path));
        Run(ShellCommand::ExportResults);
    }

    FakeHost host_;
    std::string dir_ = MakeTempDir();
};

TEST_F(RecordCommands, NothingToSaveIsRefusedBeforeTheDialog) {
    // An answer is queued although no dialog is expected. If the command did ask, it would get a
    // usable path and write the file, and both checks below would notice.
    host_.dialogs.saveFiles.push_back(QString::fromStdString(Path("x.tvrx")));
    Run(ShellCommand::SaveRecord);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::Error, "没有要保存的信息"}}));
    EXPECT_FALSE(std::filesystem::exists(Path("x.tvrx")));
}

// Either list alone is enough to save: the cases hold files without rows, rows without files, and
// both together with a row whose fields are all empty. Texts with a line break or Chinese
// characters must come back unchanged.
TEST_F(RecordCommands, SavedListsComeBackAsTheyWere) {
    struct Case {
        std::vector<std::string> files;
        std::vector<ResultRow> rows;
    } cases[] = {
        {{"D:\\a.xls", "/srv/数据/b.xlsx"}, {}},
        {{}, {Hit("a.xls", "abcdef"), Hit("b.xlsx", "two\nlines")}},
        {{"D:\\a.xls"}, {Hit("a.xls", "中文"), ResultRow{}}},
    };
    for (const auto& c : cases) {
        // The host lives through all cases, so both lists are emptied first. The path is the same
        // each time, so from the second case on the save also replaces an existing record.
        host_.files.Clear();
        host_.results.Clear();
        host_.files.Append(c.files);
        host_.results.Append(c.rows);
        // Gives the listed rows the numbers 1, 2 and so on. The rows in the case keep an empty
        // number, so the comparison after reading holds just because the record leaves the number
        // out.
        host_.results.RenumberResults();
        const std::string path = Path("saved.tvrx");
        Save(path);
        EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::SaveFile, kRecordDialog}}));

        RecordReadResult read = ReadRecordFile(path);
        ASSERT_EQ(read.problem, RecordProblem::None);
        EXPECT_EQ(read.record.files, c.files);
        EXPECT_EQ(read.record.rows, c.rows);  // 序号 is not stored
    }
    // Cancelling the dialog writes nothing.
    Run(ShellCommand::SaveRecord);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::SaveFile, kRecordDialog}}));
}

// Opening a record adds to the lists and drops no duplicates: one file already listed plus twice
// two makes five, and twice three rows makes six.
TEST_F(RecordCommands, OpeningTwiceAppendsBelowAndNumbersOn) {
    const std::string path = Path("r.tvrx");
    // The record is written directly, not through the save command, so a failure here points to
    // opening.
    ASSERT_TRUE(WriteRecordFile(path, {"D:\\a.xls", "D:\\b.xls"},
                                {Hit("a.xls", "1"), Hit("a.xls", "2"), Hit("b.xls", "3")},
                                nullptr));
    host_.files.Append("D:\\before.xls");
    OpenFile(path);
    OpenFile(path);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::OpenFile, kRecordDialog},
                                                        {Shown::OpenFile, kRecordDialog}}));
    EXPECT_EQ(host_.files.Paths(),
              (std::vector<std::string>{"D:\\before.xls", "D:\\a.xls", "D:\\b.xls", "D:\\a.xls",
                                        "D:\\b.xls"}));
    // Row 4 counted from zero is the fifth file, the last one added by the second opening; its
    // first column shows the running number.
    EXPECT_EQ(host_.files.data(host_.files.index(4, 0), Qt::DisplayRole).toString(), "5");
    ASSERT_EQ(Rows().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Rows()[i].index, std::to_string(i + 1));
        // The texts repeat with each opening while the numbers run on. For i = 3 the number is "4"
        // and the text is 3 % 3 + 1 = "1", the first row of the second copy.
        EXPECT_EQ(Rows()[i].contentText, std::to_string(i % 3 + 1));
    }
    // A successful opening leaves the second status part empty; a refused one leaves the stage it
    // had reached there, which the next test relies on.
    EXPECT_EQ(host_.status[1], "");
    // Cancelling the dialog changes nothing.
    Run(ShellCommand::OpenRecord);
    EXPECT_EQ(Rows().size(), 6u);
}

// The error message is the same for each broken file, so the status text is what shows how far
// reading got. The lists must stay as they were even when the fault comes after sections that
// could be read.
TEST_F(RecordCommands, FilesThatAreNoWholeRecordAreRefusedAndChangeNothing) {
    const std::string head =
        EncodeRecordLine(kRecordSignature) + "\r\n" + EncodeRecordLine(kRecordVersion) + "\r\n";
    // The same bytes that begin the whole record below: two head lines, the section line and one
    // path line. It serves both as a cut-off record and as a measure for finding the path line in
    // the whole one.
    const std::string fileSection = head + EncodeRecordLine(kRecordFileSection) + "\r\n" +
                                    EncodeRecordLine("D:\\a.xls") + "\r\n";
    const std::string whole = FormatRecord({"D:\\a.xls"}, {Hit("a.xls", "x"), Hit("a.xls", "y")});
    std::string tampered = whole;
    // The last two bytes of fileSection are the line break, so ten back from its end is the eighth
    // character from the end of the encoded path. Flipping one bit changes the content but not the
    // length of the line.
    tampered[fileSection.size() - 10] ^= 1;  // in the path line
    // For the case that ends in the results, the search for a line break starts at size - 3, just
    // before the final one. It finds the break ahead of the last line, and the cut drops that line
    // whole, leaving the line before it complete.
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;  // part 1 after the message
    } cases[] = {
        {"plain text", "Kestrane-Tavolix\r\n", "正在检测文件格式"},
        {"empty", "", "正在检测文件格式"},
        {"no file section", head + EncodeRecordLine(kRecordEnd) + "\r\n", "开始导入搜索文档记录"},
        {"ends in the file section", fileSection, "开始导入搜索结果记录"},
        {"ends in the results", whole.substr(0, whole.rfind("\r\n", whole.size() - 3) + 2),
         "开始导入搜索结果记录"},
        {"tampered line", tampered, "开始导入搜索结果记录"},
    };
    // One file and one row are listed beforehand, so clearing the lists would be noticed as well
    // as adding to them.
    host_.files.Append("D:\\kept.xls");
    host_.results.Append({Hit("kept.xls", "kept")});
    for (const auto& c : cases) {
        WriteBytes(Path("bad.tvrx"), c.bytes);
        OpenFile(Path("bad.tvrx"));
        EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::OpenFile, kRecordDialog},
                                                            {Shown::Error, "文件格式错误"}}))
            << c.name;
        EXPECT_EQ(host_.status[1], QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(host_.files.Paths(), std::vector<std::string>{"D:\\kept.xls"}) << c.name;
        EXPECT_EQ(Rows().size(), 1u) << c.name;
    }
}

TEST_F(RecordCommands, ARecordTooLargeForTheMemoryLeftIsRefusedAndChangesNothing) {
    if (!AddressSpaceLimit::kWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
    // Four million rows of six empty texts: 32 MB on disk, about a gigabyte as rows.
    const std::string one = FormatRecord({"D:\\a.xls"}, {ResultRow{}});
    const std::string end = EncodeRecordLine(kRecordEnd) + "\r\n";
    // The record without its closing line ends with its single row line, so more rows can be added
    // behind it.
    const std::string body = one.substr(0, one.size() - end.size());
    // Cuts out that row line with its line break. The search starts before the final break and so
    // stops at the one that ends the line above.
    const std::string row = body.substr(body.rfind("\r\n", body.size() - 3) + 2);
    std::string bytes = body;
    bytes.reserve(body.size() + (4u << 20) * row.size() + end.size());
    // Counting starts at 1 because the body already holds the first row; the total is 4 << 20 =
    // 4194304 rows.
    for (int i = 1; i < (4 << 20); ++i) bytes += row;
    bytes += end;
    WriteBytes(Path("huge.tvrx"), bytes);
    bytes = std::string();

    host_.files.Append("D:\\kept.xls");
    host_.results.Append({Hit("kept.xls", "kept")});
    {
        // 256 MB is far below what the rows need, so memory runs out while the record is being
        // opened. The block ends the limit before the checks, which need memory themselves.
        AddressSpaceLimit limit(256u << 20);
        OpenFile(Path("huge.tvrx"));
    }
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::OpenFile, kRecordDialog},
                                                        {Shown::Error, "内存不足,记录无法打开"}}));
    EXPECT_EQ(host_.files.Paths(), std::vector<std::string>{"D:\\kept.xls"});
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].contentText, "kept");
}

// A record is replaced as a whole or not at all: when writing fails, the old file must still hold
// its bytes.
TEST_F(RecordCommands, AFailedSaveNamesThePathAndKeepsTheOldRecord) {
    const std::string path = Path("old.tvrx");
    ASSERT_TRUE(WriteRecordFile(path, {"D:\\old.xls"}, {}, nullptr));
    const std::string before = ReadBytes(path);
    host_.results.Append(std::vector<ResultRow>(3000, Hit("new.xls", "new")));
    {
        // Each row takes a line of its own, so the line breaks of 3000 rows alone need 6000 bytes,
        // more than the 4096 allowed. Writing therefore fails partway, whatever the encoded texts
        // measure.
        FileSizeLimit full(4096);
        Save(path);
    }
    auto shown = host_.dialogs.Take();
    // The first entry is the file dialog, the second the error. The test stops here on another
    // count because the next checks index the second entry.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, Shown::Error);
    EXPECT_TRUE(shown[1].text.startsWith("文件无法写入,保存记录失败")) << shown[1];
    EXPECT_TRUE(shown[1].text.contains(QString::fromStdString(path))) << shown[1];
    EXPECT_EQ(ReadBytes(path), before);
}

// Unlike saving a record, exporting is not refused when the list is empty.
TEST_F(RecordCommands, ExportWritesTheTextFile) {
    const std::string path = Path("out.txt");
    // An empty list: an empty file and the message.
    Export(path);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::SaveFile, kExportDialog},
                                                        {Shown::Info, "记录导出完成"}}));
    EXPECT_EQ(ReadBytes(path), "");

    // Onto the existing file: replaced whole. Seven empty texts give 70 spaces.
    host_.results.Append({ResultRow{}, Hit("a.xls", "abcdef")});
    host_.results.RenumberResults();
    Export(path);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::SaveFile, kExportDialog},
                                                        {Shown::Info, "记录导出完成"}}));
    // Ten spaces follow each of the seven fields, the last one too. The first row has nothing but
    // its number, so it is "1" and 7 × 10 = 70 spaces, written here as 10 and 60.
    const std::string ten(10, ' ');
    EXPECT_EQ(ReadBytes(path), "1" + ten + std::string(60, ' ') + "\r\n" + "2" + ten + "a.xls" +
                                   ten + "D:\\a.xls" + ten + "1 (Sheet1)" + ten + "B7" + ten +
                                   "abc" + ten + "abcdef" + ten + "\r\n");

    // Cancelled: nothing.
    Run(ShellCommand::ExportResults);
    EXPECT_EQ(host_.dialogs.Take(), (std::vector<Shown>{{Shown::SaveFile, kExportDialog}}));
}

TEST_F(RecordCommands, AFailedExportKeepsTheExistingFile) {
    const std::string path = Path("out.txt");
    WriteBytes(path, "old");
    host_.results.Append(std::vector<ResultRow>(3000, Hit("a.xls", "abcdef")));
    {
        // Each exported row has at least 70 spaces and a line break, so 3000 rows need over 216000
        // bytes and the limit of 4096 stops the write partway.
        FileSizeLimit full(4096);
        Export(path);
    }
    EXPECT_EQ(host_.dialogs.Take(),
              (std::vector<Shown>{{Shown::SaveFile, kExportDialog},
                                  {Shown::Error, "文件被占用,保存文件失败"}}));
    EXPECT_EQ(ReadBytes(path), "old");
    // The folders in this path do not exist, and the export does not create them. It reports the
    // same message as a write that fails partway.
    Export(Path("no/such/folder.txt"));
    EXPECT_EQ(host_.dialogs.Take().back(), (Shown{Shown::Error, "文件被占用,保存文件失败"}));
}

// The command is the same for each form; the extension of the chosen path decides what is written.
// One text holds the term separator, a control character that the workbook must give back
// unchanged.
TEST_F(RecordCommands, WorkbookAndCsvExportsByExtension) {
    host_.results.Append(
        {Hit("a.xls", "abcdef"), Hit("b.xlsx", std::string("x") + TermSeparator + "y")});
    host_.results.RenumberResults();
    Export(Path("out.xlsx"));
    Export(Path("out.csv"));
    EXPECT_EQ(host_.dialogs.Take().back(), (Shown{Shown::Info, "记录导出完成"}));

    OpenResult opened = OpenWorkbookFile(Path("out.xlsx"));
    ASSERT_TRUE(opened.reader) << opened.error.context;
    // Collects the sheet as plain rows of seven texts. A row starts with seven empty texts, so a
    // column for which the reader reports no cell compares as empty.
    struct Sink final : RowSink {
        std::vector<std::vector<std::string>> rows;
        void OnRow(std::uint32_t, std::span<const CellValue> cells) override {
            std::vector<std::string> row(7);
            // The reader counts columns from 1, the vector from 0.
            for (const auto& c : cells) row[c.column - 1] = std::string(c.text);
            rows.push_back(row);
        }
    } sink;
    opened.reader->ReadSheet(0, sink);
    // One heading row and two results; result r is therefore found in sheet row r + 1.
    ASSERT_EQ(sink.rows.size(), 3u);
    for (int r = 0; r < 2; ++r) {
        const auto columns = ResultColumns(Rows()[r]);
        EXPECT_EQ(sink.rows[r + 1], std::vector<std::string>(columns.begin(), columns.end()));
    }
    // The CSV file starts with the UTF-8 byte order mark, by which spreadsheet programs recognise
    // the encoding.
    EXPECT_EQ(ReadBytes(Path("out.csv")).substr(0, 3), "\xEF\xBB\xBF");
}

// The menu items and the toolbar button reach the commands.
TEST_F(GuiTest, RecordItemsAndExportButtonAreAttached) {
    // This runs on the real window, and the steps build on each other: the opened record supplies
    // the one row that is then saved and exported.
    MainWindow& w = Open();
    const std::string record = dir_ + "/w.tvrx";
    ASSERT_TRUE(WriteRecordFile(record, {"D:\\a.xls"}, {Hit("a.xls", "x")}, nullptr));
    dialogs_->files.push_back(QString::fromStdString(record));
    Item("打开", "打开记录")->trigger();
    EXPECT_EQ(w.Results().rowCount(), 1);
    EXPECT_EQ(FileTexts(w).size(), 1u);

    dialogs_->saveFiles.push_back(QString::fromStdString(dir_ + "/copy.tvrx"));
    Item("打开", "保存记录")->trigger();
    EXPECT_EQ(ReadRecordFile(dir_ + "/copy.tvrx").record.rows.size(), 1u);

    dialogs_->saveFiles.push_back(QString::fromStdString(dir_ + "/out.txt"));
    // The export button is found by position, as the fourth action of the toolbar, so inserting an
    // action before it breaks this step.
    w.findChild<QToolBar*>("工具条1")->actions()[3]->trigger();
    EXPECT_EQ(dialogs_->Take().back(), (Shown{Shown::Info, "记录导出完成"}));
    EXPECT_FALSE(ReadBytes(dir_ + "/out.txt").empty());
}

}  // namespace
}  // namespace tavolix
