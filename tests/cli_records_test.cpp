// The command line's records and export forms: search --record, tavolix record, --format csv|xlsx.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/workbook_reader.h"
#include "records/record_codec.h"
#include "records/record_file.h"
#include "support/run_tool.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using testing::Lines;
using testing::RunTool;

// Binary mode keeps line ends as they were written. A missing file reads as empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The term ID hits two cells of such a book: A1 with the given text, and C2, whose comma, quotes
// and line break are what the export forms must escape. B1 holds "plain" and must not turn up.
std::string Workbook(const std::string& text) {
    testing::XlsxLayout layout;
    // The position in this list is the index the cells use: 0 for the given text, 1 for "plain".
    layout.sharedStrings = {text, "plain"};
    layout.sheets.push_back(testing::XlsxSheet{
        "名单",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>ID9, \"two\"\nlines</t></is></c></row>"});
    return testing::BuildXlsx(layout);
}

class CliRecords : public ::testing::Test {
  protected:
    // Two books that differ in A1 alone, ID001 against ID002, and share the text of C2.
    void SetUp() override {
        dir_ = testing::MakeTempDir();
        testing::WriteBytes(dir_ + "/a.xlsx", Workbook("ID001"));
        testing::WriteBytes(dir_ + "/b.xlsx", Workbook("ID002"));
    }
    std::string dir_;
};

// The record is checked from both sides: its contents through ReadRecordFile, and what the record
// command prints from it against the output of a search.
TEST_F(CliRecords, ASearchRecordPrintsTheSameRowsAsTheSearch) {
    const std::string record = dir_ + "/s.tvrx";
    auto search = RunTool({"search", "--term", "ID", "--record", record, dir_});
    ASSERT_EQ(search.exitCode, 0) << search.err;
    // Two books with two hits each. The line break in C2 is escaped in the JSON, so it does not
    // make a fifth line.
    ASSERT_EQ(Lines(search.out).size(), 4u);

    RecordReadResult read = ReadRecordFile(record);
    ASSERT_EQ(read.problem, RecordProblem::None);
    EXPECT_EQ(read.record.files, (std::vector<std::string>{dir_ + "/a.xlsx", dir_ + "/b.xlsx"}));
    EXPECT_EQ(read.record.rows.size(), 4u);  // the line break of C2 kept by the escape

    auto printed = RunTool({"record", record});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(printed.out, search.out);
    auto tsv = RunTool({"record", record, "--format", "tsv"});
    // Compared with a fresh search over the same folder, which by now also holds the record file;
    // that must add no row.
    EXPECT_EQ(tsv.out, RunTool({"search", "--term", "ID", "--format", "tsv", dir_}).out);
    auto files = RunTool({"record", "--files", record});
    EXPECT_EQ(Lines(files.out), read.record.files);

    // --not-found still lists the terms, and the record still holds the rows.
    auto notFound = RunTool(
        {"search", "--term", "ID001", "--term", "zzz", "--not-found", "--record", record, dir_});
    // ID001 is found in the first book, so zzz is the one term left to list.
    EXPECT_EQ(notFound.out, "zzz\n");
    // The same record path is used again: the four rows of the first search are replaced by the
    // single hit on ID001, not added to.
    EXPECT_EQ(ReadRecordFile(record).record.rows.size(), 1u);
}

TEST_F(CliRecords, WhatIsNoRecordGivesExitTwoAndAReason) {
    testing::WriteBytes(dir_ + "/plain.tvrx", "Kestrane-Tavolix\r\n");
    // A well-formed record without its last ten bytes. It must be told apart from a file that was
    // no record to begin with, hence the different reason below.
    const std::string whole = FormatRecord({"x.xls"}, {});
    testing::WriteBytes(dir_ + "/cut.tvrx", whole.substr(0, whole.size() - 10));
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {dir_ + "/plain.tvrx", "not a search record"},
        {dir_ + "/cut.tvrx", "breaks off"},
        {dir_ + "/missing.tvrx", "cannot be read: No such file or directory"},
        {dir_, "cannot be read: it is a folder"},
        {dir_ + "/a.xlsx", "not a search record"},
    };
    // Each case must leave standard output empty and name both the file and its reason on standard
    // error, so a script can rely on the exit code and a user on the message.
    for (const auto& c : cases) {
        auto r = RunTool({"record", c.file});
        EXPECT_EQ(r.exitCode, 2) << c.file;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // A record without rows prints nothing and says so by its exit code.
    testing::WriteBytes(dir_ + "/empty.tvrx", FormatRecord({"x.xls"}, {}));
    auto r = RunTool({"record", dir_ + "/empty.tvrx"});
    // 1 means a readable record with nothing in it, against 2 for the files above that are no
    // readable record.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliRecords, ExportFormsWriteTheirFiles) {
    const std::string a = dir_ + "/a.xlsx";
    auto csv = RunTool({"search", "--term", "ID", "--format", "csv", a});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    // The CSV starts with a UTF-8 byte order mark and its rows end in CR LF. The field of C2 is
    // put in quotes, with its own quotes doubled, while the line break inside it stays a bare LF.
    EXPECT_EQ(
        csv.out,
        "\xEF\xBB\xBF序号,文件名称,文件地址,工作簿序号,存在单元格(供参考),存在内容,内容信息\r\n"
        "1,a.xlsx," +
            a +
            ",1 (名单),A1,ID,ID001\r\n"
            "2,a.xlsx," +
            a + ",1 (名单),C2,ID,\"ID9, \"\"two\"\"\nlines\"\r\n");
    auto toFile =
        RunTool({"search", "--term", "ID", "--format", "csv", "--output", dir_ + "/out.csv", a});
    EXPECT_EQ(toFile.out, "");
    // The file must hold the same bytes as standard output did, mark and line ends included.
    EXPECT_EQ(ReadFile(dir_ + "/out.csv"), csv.out);

    const std::string xlsx = dir_ + "/out.xlsx";
    auto r = RunTool({"search", "--term", "ID", "--format", "xlsx", "--output", xlsx, a});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The workbook is read back with the program's reader, so the test checks cell texts and not
    // the bytes of the package.
    OpenResult opened = OpenWorkbookFile(xlsx);
    ASSERT_TRUE(opened.reader) << opened.error.context;
    struct Sink final : RowSink {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> cells;
        void OnRow(std::uint32_t row, std::span<const CellValue> values) override {
            // The text is copied into a string, so the map does not depend on the reader's memory
            // once OnRow has returned.
            for (const auto& v : values) cells[{row, v.column}] = std::string(v.text);
        }
    } sink;
    opened.reader->ReadSheet(0, sink);
    // Rows and columns count from 1 and the headings take row 1, so the second result stands in
    // row 3 and its text in column 7. The extra parentheses keep the comma in {1, 1} from
    // splitting the macro's arguments.
    EXPECT_EQ((sink.cells[{1, 1}]), "序号");
    EXPECT_EQ((sink.cells[{3, 7}]), "ID9, \"two\"\nlines");
    EXPECT_EQ((sink.cells[{3, 1}]), "2");

    // JSON to a file; a workbook needs a file; a file that cannot be written is named.
    r = RunTool({"search", "--term", "ID", "--output", dir_ + "/out.json", a});
    EXPECT_EQ(Lines(ReadFile(dir_ + "/out.json")).size(), 2u);
    // A workbook is not written to standard output: the command refuses and its message names the
    // option that is needed.
    r = RunTool({"search", "--term", "ID", "--format", "xlsx", a});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--output"), std::string::npos) << r.err;
    // The folder "no" does not exist, so the target cannot be created; the same is tried for the
    // record below.
    r = RunTool({"search", "--term", "ID", "--format", "xlsx", "--output", dir_ + "/no/o.xlsx", a});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(dir_ + "/no/o.xlsx"), std::string::npos) << r.err;
    r = RunTool({"search", "--term", "ID", "--record", dir_ + "/no/s.tvrx", a});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(dir_ + "/no/s.tvrx"), std::string::npos) << r.err;

    // A record turned into a workbook.
    ASSERT_EQ(RunTool({"search", "--term", "ID", "--record", dir_ + "/s.tvrx", a}).exitCode, 0);
    r = RunTool({"record", dir_ + "/s.tvrx", "--format", "xlsx", "--output", dir_ + "/r.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(OpenWorkbookFile(dir_ + "/r.xlsx").reader);
}

// Each command here names one of its own inputs as a target: a workbook, a terms file or a record.
// It must refuse before writing, since the input would be lost.
TEST_F(CliRecords, NoOutputIsWrittenOverAFileTheCommandReads) {
    const std::string a = dir_ + "/a.xlsx", terms = dir_ + "/terms.txt";
    ASSERT_EQ(RunTool({"search", "--term", "ID", "--record", dir_ + "/s.tvrx", a}).exitCode, 0);
    testing::WriteBytes(terms, "ID\n");
    // The link has a name of its own but leads to a.xlsx, so comparing path texts would not notice
    // the clash.
    ASSERT_EQ(::symlink(a.c_str(), (dir_ + "/link.xlsx").c_str()), 0);
    // The contents are taken before the commands run, to be compared afterwards.
    const std::string before = ReadFile(a), record = ReadFile(dir_ + "/s.tvrx");
    const std::vector<std::vector<std::string>> cases = {
        {"search", "--term", "ID", "--output", a, a},
        {"search", "--term", "ID", "--record", dir_ + "/link.xlsx", dir_},  // the same file
        {"search", "--terms-file", terms, "--output", terms, a},
        {"conditions", "--backend", "table", "--scope", "cell", "--condition", "all", "--term",
         "ID", "--format", "xlsx", "--output", a, a},
        {"record", "--output", dir_ + "/s.tvrx", dir_ + "/s.tvrx"},
    };
    for (const auto& args : cases) {
        auto r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args.back();
        EXPECT_NE(r.err.find("is a file this command reads"), std::string::npos) << r.err;
    }
    // The exit code alone would not do: a target opened for writing and then refused could already
    // be cut to nothing.
    EXPECT_EQ(ReadFile(a), before);
    EXPECT_EQ(ReadFile(dir_ + "/s.tvrx"), record);
    EXPECT_EQ(ReadFile(terms), "ID\n");

    // Nor are the rows and the record written into one file, new or not: one would be lost.
    for (const std::string& both : {dir_ + "/s.tvrx", dir_ + "/new.out"}) {
        // The record path is the same file spelled differently: for a folder /tmp/x it is
        // /tmp/x/../x/new.out. As new.out does not exist yet, there is no file to compare and the
        // clash has to be seen from the paths.
        auto r = RunTool({"search", "--term", "ID", "--format", "csv", "--output", both, "--record",
                          dir_ + "/../" + std::filesystem::path(dir_).filename().string() + "/" +
                              std::filesystem::path(both).filename().string(),
                          a});
        EXPECT_EQ(r.exitCode, 2) << both;
        EXPECT_NE(r.err.find("--output and --record name the same file"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadFile(dir_ + "/s.tvrx"), record);
    // The refusal must not leave an empty file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/new.out"));
}

TEST_F(CliRecords, OutputIntoAPipeOrADeviceGoesIntoIt) {
    const std::string a = dir_ + "/a.xlsx";
    // What standard output receives is the reference for what must arrive through the pipe.
    const auto csv = RunTool({"search", "--term", "ID", "--format", "csv", a});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;

    // Renamed over, a pipe would become a plain file and its reader would wait for ever. The
    // reading end is open before the tool starts (the rows fit in the pipe's buffer), so a tool
    // that never writes into it fails the test rather than hanging it.
    const std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this call would wait for a writer, and the tool that writes is started
    // only after it.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    auto r = RunTool({"search", "--term", "ID", "--format", "csv", "--output", fifo, a});
    std::string got;
    char chunk[4096];
    // The loop ends at 0, when no writer is left and the buffer is empty, or at -1, when nothing
    // is there to read. The tool has ended by then, so its output is complete.
    for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    ::close(readEnd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(got, csv.out);
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // Stops here, before a program that replaces its target could do so to /dev/full.
    ASSERT_TRUE(S_ISFIFO(st.st_mode));

    // A device that takes nothing, as --output and as standard output: a failure, said.
    r = RunTool({"search", "--term", "ID", "--output", "/dev/full", a});
    // Opening /dev/full works and writing to it fails for lack of space, so the failure shows up
    // only when the rows are written or flushed, and must still reach the exit code.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
    // The path must still be a character device, not a plain file put in its place.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Output this small can sit in a buffer until the end, so a failure of the last flush has to
    // count as well. Both a line-based form and the CSV export are tried.
    for (const char* form : {"json", "csv"}) {
        r = RunTool({"search", "--term", "ID", "--format", form, a}, "", "/dev/full");
        EXPECT_EQ(r.exitCode, 2) << form;
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tavolix
