// tavolix terms end to end: the load, the clean-ups in their order, the import rules, the exit
// codes, and its output piped into tavolix search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using testing::BuildXlsx;
using testing::Lines;
using testing::RunTool;
using testing::WriteBytes;
using testing::XlsxLayout;
using testing::XlsxSheet;

using Strings = std::vector<std::string>;

// The text goes into the XML as it is, so a caller must not pass characters that XML reserves,
// such as & or <. An inline string needs no entry in a shared string table.
std::string Cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

class CliTerms : public ::testing::Test {
  protected:
    void SetUp() override {
        // Used area B2:C5 of the first sheet; the second sheet is never read.
        XlsxLayout layout;
        // The area starts at B2, so sheet column B is the grid's column A and sheet row 2 is its
        // row 1. B4 is absent, which leaves a gap in the middle of column A, and C5 is a plain
        // number that must still come out as the text 2.5.
        layout.sheets.push_back(XlsxSheet{
            "IDs", "<row r=\"2\">" + Cell("B2", "编号") + Cell("C2", "名称") + "</row>" +
                       "<row r=\"3\">" + Cell("B3", "NO-001") + Cell("C3", "xay") + "</row>" +
                       "<row r=\"4\">" + Cell("C4", "a-b-c") + "</row>" + "<row r=\"5\">" +
                       Cell("B5", "NO-002") + "<c r=\"C5\"><v>2.5</v></c></row>"});
        layout.sheets.push_back(XlsxSheet{"Other", "<row r=\"1\">" + Cell("A1", "no") + "</row>"});
        book_ = dir_ + "/ids.xlsx";
        WriteBytes(book_, BuildXlsx(layout));
    }

    std::string dir_ = testing::MakeTempDir();
    std::string book_;
};

TEST_F(CliTerms, ChoicesAndCleanUpsGiveTheWindowsTerms) {
    struct Case {
        Strings args;
        Strings lines;
    };
    // Each option takes off one occurrence: a-b-c becomes ab-c after one --strip-inner - and abc
    // after a second, and NO-001 loses NO- and then a single 0 to give 01. A value that a clean-up
    // does not fit stays as it is, like 2.5. The gap in column A gives no empty term.
    const std::vector<Case> cases = {
        {{}, {"编号", "名称", "NO-001", "xay", "a-b-c", "NO-002", "2.5"}},
        {{"--all"}, {"编号", "名称", "NO-001", "xay", "a-b-c", "NO-002", "2.5"}},
        {{"--column", "A"}, {"NO-001", "NO-002"}},  // the heading row is left out
        {{"--column", "b"}, {"xay", "a-b-c", "2.5"}},
        {{"--row", "1"}, {"编号", "名称"}},
        {{"--row", "3"}, {"a-b-c"}},
        {{"--column", "A", "--strip-prefix", "NO-", "--strip-prefix", "0"}, {"01", "02"}},
        {{"--column", "B", "--strip-inner", "-"}, {"xay", "ab-c", "2.5"}},
        {{"--column", "B", "--strip-inner", "-", "--strip-inner", "-"}, {"xay", "abc", "2.5"}},
        // Order counts: the inner clean-up first finds "a" inside, afterwards at the start.
        {{"--column", "B", "--strip-inner", "a", "--strip-prefix", "x"}, {"y", "a-b-c", "2.5"}},
        {{"--column", "B", "--strip-prefix", "x", "--strip-inner", "a"}, {"ay", "a-b-c", "2.5"}},
        {{"--column", "B", "--strip-suffix", "c", "--strip-suffix", "-"}, {"xay", "a-b", "2.5"}},
        {{"--row", "1", "--strip-prefix", "编"}, {"号", "名称"}},
    };
    for (const Case& c : cases) {
        Strings args = {"terms", book_, "--backend", "table"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(Lines(r.out), c.lines) << ::testing::PrintToString(c.args);
    }
}

TEST_F(CliTerms, TextFilesAndWhatGivesNoTerms) {
    // The empty line ends the column: ID3 behind it is missing from the expected output. The gap
    // in the workbook's column A, by contrast, does not hide NO-002 below it.
    WriteBytes(dir_ + "/ids.txt", "\xEF\xBB\xBFhead\r\nID1\r\nID2\r\n\r\nID3\r\n");
    WriteBytes(dir_ + "/gb.txt", "\xD6\xD0\xCE\xC4\n");
    WriteBytes(dir_ + "/junk.xlsx", "not a workbook");
    auto r = RunTool({"terms", dir_ + "/ids.txt", "--column", "A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ID1\nID2\n");
    r = RunTool({"terms", dir_ + "/gb.txt"});
    EXPECT_EQ(r.out, "中文\n");

    struct Case {
        Strings args;
        int exitCode;
        std::string err;  // a part of the message
    };
    // Rows are counted in the grid, not in the sheet: B2:C5 holds 4, so --row 5 fails although the
    // sheet has a row 5. Stripping 文 and then 中 uses up all of 中文, and a term with nothing left is
    // dropped. Exit code 1 means the input gave no terms, 2 that the call itself was wrong.
    const std::vector<Case> cases = {
        {{dir_ + "/gb.txt", "--column", "A"}, 1, ""},  // the only line is the heading
        {{dir_ + "/gb.txt", "--strip-suffix", "文", "--strip-suffix", "中"}, 1, ""},
        {{dir_ + "/gb.txt", "--column", "B"}, 1, "no column B in the grid (columns A to A)"},
        {{book_, "--backend", "table", "--row", "5"}, 1, "no row 5 in the grid (4 rows)"},
        {{dir_ + "/none.txt"}, 1, "cannot be read"},
        {{dir_ + "/junk.xlsx", "--backend", "table"}, 1, "文件打开失败"},
        {{dir_ + "/gb.txt", "--strip-prefix", ""}, 2, "请输入要搜索的内容"},
    };
    for (const Case& c : cases) {
        Strings args = {"terms"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunTool(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.args);
        // A failed run must leave stdout empty, or a search at the other end of a pipe would take
        // the message for a term.
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The output is a terms file: through a real pipe into the search of a folder.
TEST_F(CliTerms, PipedIntoSearchAsItsTermsFile) {
    XlsxLayout layout;
    layout.sheets.push_back(XlsxSheet{"Data", "<row r=\"1\">" + Cell("A1", "order 001 of NO-002") +
                                                  "</row><row r=\"2\">" +
                                                  Cell("A2", "nothing here") + "</row>"});
    WriteBytes(dir_ + "/tree/sub/data.xlsx", BuildXlsx(layout));
    // The single quotes keep the shell from splitting a path at spaces; a path that itself holds a
    // single quote would break the command.
    const std::string command = std::string("'") + TAVOLIX_BINARY + "' terms '" + book_ +
                                "' --backend table --column A --strip-prefix NO- | '" +
                                TAVOLIX_BINARY + "' search --format tsv --terms-file - '" + dir_ +
                                "/tree'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    // The pipe is drained before pclose, because a search with much output would block once the
    // pipe is full.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // The shell hands back the status of the pipeline's last command, here search. A failure of
    // terms shows up in the rows compared below.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0);
    // One cell gives a row for each term it contains, here 001 and 002 in A1. Without the
    // stripping, NO-001 would not be found there.
    EXPECT_EQ(Lines(out),
              Strings({"1\tdata.xlsx\t" + dir_ + "/tree/sub/data.xlsx\t1 (Data)\tA1\t001" +
                           "\torder 001 of NO-002",
                       "2\tdata.xlsx\t" + dir_ + "/tree/sub/data.xlsx\t1 (Data)\tA1\t002" +
                           "\torder 001 of NO-002"}));
}

}  // namespace
}  // namespace tavolix
