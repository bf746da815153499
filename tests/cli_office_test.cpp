// The command line over LibreOffice: the normal mode and the condition scans read what Calc shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/office.h"
#include "support/run_tool.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using testing::BuildXlsx;
using testing::Lines;
using testing::ProcessesWith;
using testing::RunTool;
using testing::SpawnQuietly;
using testing::WaitFor;
using testing::WriteBytes;
using testing::WriteSmallBook;
using testing::XlsxLayout;
using testing::XlsxSheet;
using testing::ZipArchive;

// One small book and a file that is no workbook go through the normal search, the book alone
// through two condition scans, and at last a book whose saved formula result differs from what its
// cells now give. Expected lines are compared whole, so numbering, sheet label, address and
// separators are pinned along with the texts.
TEST(CliOffice, NormalSearchAndConditionsReadThroughTheOffice) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string dir = testing::MakeTempDir();
    const std::string book = WriteSmallBook(dir), junk = dir + "/junk.xls";
    WriteBytes(junk, "not a workbook at all");

    // The junk file still takes a numbered row, with dashes for sheet, cell and match and the
    // failure message as its text. It does not turn the exit code away from 0.
    auto r = RunTool({"search", "--mode", "normal", "--whole-row", "--format", "tsv", "--term",
                      "cd", book, junk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --whole-row the last column is the row's texts joined by 0x05: ab in B2, nothing in C2,
    // cd in D2 give ab, two separators, cd. The literal is split before cd because a hex escape
    // takes in as many hex digits as follow, and c and d are hex digits.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "1\tbook.xlsx\t" + book +
                                    "\t1 (S1)\tD2\tcd\tab\x05\x05"
                                    "cd",
                                "2\tjunk.xls\t" + junk + "\t-\t-\t-\t打开失败,请手动查找",
                            }));

    // Neither cell holds both terms, but row 2 does, so the row scope yields one line. The terms
    // come back joined by 0x05. Here a separator also follows the last cell, unlike in the search
    // above, and the address is given from column A although the texts start with B2.
    r = RunTool({"conditions", "--scope", "row", "--condition", "all", "--term", "ab", "--term",
                 "cd", "--format", "tsv", book});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"1\tbook.xlsx\t" + book +
                                                      "\t1 (S1)\tA2:D2\tab\x05"
                                                      "cd\tab\x05\x05"
                                                      "cd\x05"}));

    // The condition none reports cells without the term, so the count rests on the extent of the
    // used range: 3 columns by 2 rows make 6 cells, less B2 makes 5.
    r = RunTool({"conditions", "--scope", "cell", "--condition", "none", "--term", "ab", "--format",
                 "tsv", book});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 5u);  // every cell of B2:D3 but B2, empty ones included

    // The normal mode finds the result a formula was saved with, not Calc's recalculation.
    XlsxLayout saved;
    saved.application = "Microsoft Excel";
    // The saved result says john while B1 holds jim, so a recalculation would show "Hello jim".
    // The ampersand of the formula is written as an entity because the text goes into the sheet's
    // XML as it stands.
    saved.sheets.push_back(
        XlsxSheet{"S1",
                  "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"Hello \"&amp;B1</f><v>Hello john</v></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t>jim</t></is></c></row>"});
    const std::string savedBook = dir + "/saved.xlsx";
    WriteBytes(savedBook, BuildXlsx(saved));
    r = RunTool({"search", "--mode", "normal", "--format", "tsv", "--term", "Hello", savedBook});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The term Hello occurs in both the saved and the recalculated text, so a row would come
    // either way; it is the last column that tells the two apart.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"1\tsaved.xlsx\t" + savedBook +
                                                      "\t1 (S1)\tA1\tHello\tHello john"}));
}

// On files whose stored and shown texts agree (strings and whole numbers), the reader's texts
// give the rows the office gives, in each scope and for each condition.
TEST(CliOffice, ConditionsOverTheReaderGiveTheRowsOfTheOffice) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string dir = testing::MakeTempDir();
    // Inline strings keep each cell complete in itself, with no shared string table to keep in
    // step. The text is put into the XML unescaped, so it must not hold characters such as < or &.
    auto text = [](const char* ref, const char* t) {
        return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
    };
    // Without a t attribute the cell is numeric. Keep the values to whole numbers: something like
    // 0.10 may be stored and shown as different texts, and the two backends would then rightly
    // differ.
    auto number = [](const char* ref, const char* v) {
        return std::string("<c r=\"") + ref + "\"><v>" + v + "</v></c>";
    };
    XlsxLayout one;
    // Row 4 and several cells are left out, and E5 lies to the right of the other cells, so the
    // used range has gaps that both backends must treat alike. The term 42 occurs alone and inside
    // 420, ab alone and inside abcd, and row 3 holds both terms.
    one.sheets.push_back(
        XlsxSheet{"S1", "<row r=\"2\">" + text("B2", "ab") + number("C2", "12") + text("D2", "cd") +
                            "</row><row r=\"3\">" + text("B3", "abcd") + number("C3", "42") +
                            "</row><row r=\"5\">" + number("E5", "420") + "</row>"});
    // This sheet starts at A1 while S1 starts at B2, so a wrong offset of the used range would
    // show in the addresses.
    one.sheets.push_back(
        XlsxSheet{"S2", "<row r=\"1\">" + number("A1", "7") + text("B1", "ab 7") + "</row>"});
    XlsxLayout two;
    two.sheets.push_back(XlsxSheet{"数据", "<row r=\"4\">" + text("C4", "cd") +
                                               "</row><row r=\"6\">" + number("D6", "42") +
                                               "</row>"});
    WriteBytes(dir + "/one.xlsx", BuildXlsx(one));
    WriteBytes(dir + "/two.xlsx", BuildXlsx(two));
    WriteBytes(dir + "/junk.xls", "not a workbook at all");

    // These are four chosen pairs, not each scope with each condition: either scope comes twice
    // and each condition once.
    const std::vector<std::pair<const char*, const char*>> runs = {
        {"cell", "none"}, {"row", "all"}, {"cell", "one"}, {"row", "first"}};
    for (const auto& [scope, condition] : runs) {
        std::string out[2];
        // Index 0 holds the office's output, which is the reference, and index 1 that of the
        // reader. The two commands differ in nothing but the backend.
        for (int b = 0; b < 2; ++b) {
            auto r = RunTool({"conditions", "--backend", b == 0 ? "automation" : "table", "--scope",
                              scope, "--condition", condition, "--term", "ab", "--term", "42",
                              "--format", "tsv", dir});
            // An exit code of 1 is let through here; the comparison of the two outputs decides.
            EXPECT_LE(r.exitCode, 1) << r.err;
            out[b] = r.out;
        }
        // The outputs are compared as whole strings, so the order and numbering of the rows must
        // agree too.
        EXPECT_EQ(out[1], out[0]) << scope << " " << condition;
        // Two empty outputs would also be equal, so at least two lines are asked for.
        EXPECT_GE(Lines(out[0]).size(), 2u) << scope << " " << condition;
    }
}

// A spreadsheet the built-in reader does not know (OpenDocument), named as an .xls file.
std::string OpenDocumentSheet() {
    // One table named Calc with one row: the string ab and the number 2.5. A numeric cell carries
    // its value in office:value and its shown text in text:p, and here both say 2.5.
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">)"
        R"(<office:body><office:spreadsheet><table:table table:name="Calc">)"
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>ab</text:p>)"
        R"(</table:table-cell><table:table-cell office:value-type="float" office:value="2.5">)"
        R"(<text:p>2.5</text:p></table:table-cell></table:table-row>)"
        R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
    // The manifest gives the package itself, under the path "/", the spreadsheet media type, and
    // lists content.xml as its part.
    const std::string manifest =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")"
        R"( manifest:version="1.2"><manifest:file-entry manifest:full-path="/")"
        R"( manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
        R"(</manifest:manifest>)";
    // OpenDocument wants the mimetype entry first and uncompressed, so that the type can be read
    // near the start of the file. Keep the order of this list and the flag on its first entry.
    return ZipArchive({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                       {"META-INF/manifest.xml", manifest},
                       {"content.xml", content}});
}

// One file that the office can open and one that nothing can: the run must go on past the failure,
// convert the other file and report a partial success.
TEST(CliOffice, ConvertReadsWhatTheReaderRefusesThroughTheOffice) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string dir = testing::MakeTempDir();
    const std::string calc = dir + "/calc.xls", junk = dir + "/junk.xls", out = dir + "/out";
    WriteBytes(calc, OpenDocumentSheet());
    WriteBytes(junk, "not a workbook at all");
    // The empty file is there for its folder: nothing else in the test makes the output folder
    // before the tool is given it.
    WriteBytes(out + "/keep", "");
    auto r = RunTool({"convert", "--encoding", "utf-8", "--out", out, junk, calc});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The junk file comes first on the command line but has no line on standard output. The text
    // file's name is the whole source name with .txt added, so calc.xls becomes calc.xls.txt.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{R"({"file":")" + calc + R"(","output":")" +
                                                      out + R"(/calc.xls.txt"})"}));
    const std::vector<std::string> err = Lines(r.err);
    // The message about the file comes before the closing tally. Further lines after these two are
    // allowed.
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "tavolix: " + junk + ": neither the reader nor LibreOffice could open it");
    EXPECT_EQ(err[1], "tavolix: 1 of 2 files converted in whole");
    const std::string rule = "*-*-*-*-*-*-*-*-*-*-*-*-*-*";
    std::ifstream in(out + "/calc.xls.txt", std::ios::binary);
    // Each cell's text is followed by 0x01 and the row ends in CR LF; three more CR LF close the
    // sheet. The literal is split after \x01 because the 2 of 2.5 would otherwise be read as part
    // of the escape.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rule + "  Calc  " + rule +
                                                                       "\r\nab\x01"
                                                                       "2.5\x01\r\n\r\n\r\n\r\n");
}

// Workbooks of a few rows each, whose texts name their file.
std::vector<std::string> SmallBooks(const std::string& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        // Column A holds k, the book's index and the row, column B the row times the index: book 3
        // has k3-1 with 3, k3-2 with 6 and k3-3 with 9.
        std::string rows;
        for (int r = 1; r <= 3; ++r)
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                    "\" t=\"inlineStr\"><is><t>k" + std::to_string(i) + "-" + std::to_string(r) +
                    "</t></is></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * i) +
                    "</v></c></row>";
        XlsxLayout def;
        def.sheets.push_back(XlsxSheet{"S", rows});
        // Starting at 100 gives names of equal length, so that name order is also number order, up
        // to 900 books.
        paths.push_back(dir + "/b" + std::to_string(100 + i) + ".xlsx");
        WriteBytes(paths.back(), BuildXlsx(def));
    }
    return paths;
}

// The offices of these tests run on profiles in a cache folder of their own, so that what is
// left of them can be told from the offices of anything else on the machine.
class CliOffices : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_OFFICE_INSTALLED();
        // The user id keeps the folders of two users apart. It is the same folder for each test of
        // one user, so these tests must not run side by side: one would count the other's offices
        // as its own leftovers.
        cache_ = (std::filesystem::temp_directory_path() /
                  ("tavolix-cli-office-test-cache-" + std::to_string(::getuid())))
                     .string();
        ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        // The profile folders' names start with this; the office processes carry it.
        marker_ = "UserInstallation=file://" + cache_ + "/tavolix/office-profile";
    }
    // The environment belongs to the whole test process, so the variable must not stay set for
    // tests that follow.
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    std::string cache_;
    // Looking for this text finds the offices of any profile in the folder; with "-2" added it
    // finds those of the second.
    std::string marker_;
};

// The run with one job and one office is the reference for the run with two: sharing out the files
// must change neither the rows nor their order and numbers.
TEST_F(CliOffices, NormalModeWithTwoJobsGivesTheRowsOfOneAndLeavesNoOffice) {
    const std::string dir = testing::MakeTempDir();
    std::vector<std::string> files = SmallBooks(dir, 6);
    WriteBytes(dir + "/b103.xls", "not a workbook at all");  // between the books
    // The one argument sets both the jobs and the offices, so "1" is the plain sequential run and
    // "2" the parallel one.
    auto search = [&](const char* jobs) {
        // Seven small files would not be worth a second office by themselves.
        return RunTool({"search", "--mode", "normal", "--jobs", jobs, "--offices", jobs, "--format",
                        "tsv", "--whole-row", "--term", "k", "--term", "3", dir});
    };
    const auto one = search("1");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::vector<std::string> lines = Lines(one.out);
    // Six books of three rows give 18 lines for the term k alone; the junk file's row and the
    // matches of 3 come on top.
    ASSERT_GT(lines.size(), 6u * 3) << one.out;  // every row has a "k"
    // The line is looked for without its leading number, which depends on how many rows the books
    // before it gave.
    EXPECT_NE(one.out.find("\t" + dir + "/b103.xls\t-\t-\t-\t打开失败,请手动查找"),
              std::string::npos);
    // Checked between the runs as well, so that an office left by the first run is not taken for
    // one of the second.
    EXPECT_TRUE(ProcessesWith(marker_).empty());
    const auto two = search("2");
    ASSERT_EQ(two.exitCode, 0) << two.err;
    EXPECT_EQ(Lines(two.out), lines);
    EXPECT_TRUE(ProcessesWith(marker_).empty());
}

TEST_F(CliOffices, AnInterruptedNormalSearchLeavesNoOffice) {
    const std::string dir = testing::MakeTempDir();
    // The search must still be at work when the signal comes, so it gets many more books than the
    // test above.
    SmallBooks(dir, 60);
    std::vector<std::string> args = {TAVOLIX_BINARY, "search", "--mode", "normal", "--jobs", "2",
                                     "--offices",    "2",      "--term", "k",      dir};
    // The process id is needed while the program still runs, for the signal and for the socket
    // names, so the program is started here without waiting for its end.
    const pid_t pid = SpawnQuietly(args);
    ASSERT_GT(pid, 0);
    // The offices' listening sockets carry the program's process id in their names.
    const std::string socketPrefix =
        "OSL_PIPE_" + std::to_string(::getuid()) + "_tavolix_" + std::to_string(pid) + "_";
    const auto sockets = [&] {
        int count = 0;
        // Calling rfind with position 0 can match only at the start of the name, so this is a
        // prefix test; its result adds 0 or 1. The folder is read anew at each call, as the waits
        // below need.
        for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
            count += entry.path().filename().string().rfind(socketPrefix, 0) == 0;
        }
        return count;
    };
    // Stopped (as Ctrl+C stops it) once its second office runs, started or still starting, and
    // one office listens.
    const bool second = WaitFor([&] { return !ProcessesWith(marker_ + "-2").empty(); }, 300);
    // Both waits keep their result for later instead of asserting at once: leaving the test here
    // would skip the signal and leave the program and its offices running.
    const bool listening = WaitFor([&] { return sockets() > 0; }, 300);
    ::kill(pid, SIGINT);
    // Waiting reaps the program, so the checks below look at what is left after its end. How it
    // ended is not judged.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(second) << "no second office was started";
    // Office processes may take a moment to go after the program has ended, so they get a short
    // while. The sockets are counted after that, with no further wait.
    EXPECT_TRUE(WaitFor([&] { return ProcessesWith(marker_).empty(); }, 20))
        << ProcessesWith(marker_).size() << " office processes outlived the program";
    EXPECT_TRUE(listening);
    EXPECT_EQ(sockets(), 0) << "office sockets outlived the program";
}

}  // namespace
}  // namespace tavolix
