/*
 * Runs the tool's commands on small workbooks built on the spot and compares exit code, stdout and
 * stderr, mostly to the byte. The fixture fills a fresh folder before each test, and a test adds
 * the damaged, missing or oversized files it needs. Calls within one test share that folder, so
 * the order of steps counts where an earlier call has left files behind, as in the conversion
 * test. Calls go through RunTool, except where a test needs a shell pipeline or has to replace the
 * office factory; the latter calls RunCli directly.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/generate.h"
#include "platform/text_codec.h"
#include "support/run_tool.h"
#include "support/xlsx_builder.h"
#include "version.h"

namespace tavolix {
namespace {

using testing::BuildXlsx;
using testing::Lines;
using testing::RunTool;
using testing::WriteBytes;
using testing::XlsxLayout;
using testing::XlsxSheet;

// Two sheets: "名单" with IDs and a number, "Other" with a date.
std::string Workbook(const std::string& id) {
    // The cells use three ways of storing text: t="s" holds an index into sharedStrings,
    // t="inlineStr" holds the text itself, and a bare v is a number. Style 1 selects number format
    // 14, a built-in date format, so 45000 is read as 2023-03-15. Row 2 of the first sheet and the
    // cells around B3 are absent, which the tests of whole rows and used ranges rely on. The tab
    // in B3 checks the escaping in each output format.
    XlsxLayout layout;
    layout.sharedStrings = {id, "张三"};
    layout.cellXfNumFmtIds = {0, 14};
    layout.sheets.push_back(
        XlsxSheet{"名单",
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\"><v>2.5</v></c></row>"
                  "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>id-x\ty</t></is></c></row>"});
    layout.sheets.push_back(
        XlsxSheet{"Other", "<row r=\"2\"><c r=\"D2\" s=\"1\"><v>45000</v></c></row>"});
    return BuildXlsx(layout);
}

// Many expected values in the tests rest on these files: a further workbook in the folder would
// change the row numbers and the counts wherever the whole folder is searched or converted.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::MakeTempDir();
        WriteBytes(dir_ + "/a.xlsx", Workbook("ID001"));
        WriteBytes(dir_ + "/sub/b.xlsx", Workbook("ID002"));
        WriteBytes(dir_ + "/c.XLSX",
                   Workbook("ID003"));  // not a spreadsheet name: the walk skips it
        // Holds a term that the tests search for, so a walk that took in text files would show up
        // as extra rows.
        WriteBytes(dir_ + "/notes.txt", "ID001");
    }
    std::string dir_;
};

TEST_F(CliTest, SearchPrintsOneJsonObjectPerRowNumberedFromOne) {
    auto r = RunTool({"search", "--term", "ID00", "--term", "2023", dir_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string a = dir_ + "/a.xlsx", b = dir_ + "/sub/b.xlsx";
    // The date is found by its displayed text, since the stored 45000 does not contain 2023. The
    // raw strings need the delimiter j because the sheet reference, as in 1 (名单)", contains the
    // very characters that would end a plain raw string.
    EXPECT_EQ(
        Lines(r.out),
        (std::vector<std::string>{
            R"j({"index":"1","fileName":"a.xlsx","filePath":")j" + a +
                R"j(","sheetRef":"1 (名单)","cellRef":"A1","matchedText":"ID00","contentText":"ID001"})j",
            R"j({"index":"2","fileName":"a.xlsx","filePath":")j" + a +
                R"j(","sheetRef":"2 (Other)","cellRef":"D2","matchedText":"2023","contentText":"2023-03-15"})j",
            R"j({"index":"3","fileName":"b.xlsx","filePath":")j" + b +
                R"j(","sheetRef":"1 (名单)","cellRef":"A1","matchedText":"ID00","contentText":"ID002"})j",
            R"j({"index":"4","fileName":"b.xlsx","filePath":")j" + b +
                R"j(","sheetRef":"2 (Other)","cellRef":"D2","matchedText":"2023","contentText":"2023-03-15"})j",
        }));
}

TEST_F(CliTest, OptionsReachTheScan) {
    const std::string a = dir_ + "/a.xlsx";
    // Whole row with the separator escaped, case folded, tab-separated output.
    auto r =
        RunTool({"search", "--whole-row", "--ignore-case", "--term", "ID-X", "--format", "tsv", a});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The tab inside the cell is written as a backslash and a t, so that it cannot be taken for a
    // field separator. The leading \x05 comes from the empty A3. The matched text appears as id-x
    // although the term was given as ID-X.
    EXPECT_EQ(r.out, "1\ta.xlsx\t" + a + "\t1 (名单)\tB3\tid-x\t\x05id-x\\ty\x05\n");
    // Exact numeric match shows the term's number.
    r = RunTool({"search", "--exact", "--term", "2.50", "--format", "tsv", a});
    EXPECT_EQ(r.out, "1\ta.xlsx\t" + a + "\t1 (名单)\tC1\t2.5\t2.5\n");
    // Jobs change nothing but speed.
    auto one = RunTool({"search", "--jobs", "1", "--term", "1", dir_, dir_});
    auto two = RunTool({"search", "--jobs", "2", "--term", "1", dir_, dir_});
    EXPECT_EQ(one.out, two.out);
    // Two empty outputs would be equal as well, so the comparison alone proves nothing.
    EXPECT_FALSE(one.out.empty());
}

TEST_F(CliTest, TermsFileAndNotFound) {
    // The file is in GB18030 with CRLF line ends. The empty line is no term, but a leading space
    // belongs to its term: 张三 is found in B1, while the same text with a space in front is not and
    // must be listed with that space.
    WriteBytes(dir_ + "/terms.txt", Utf8ToGb18030("张三\r\nID001\r\n\r\nnowhere\r\n 张三\r\n"));
    auto r =
        RunTool({"search", "--terms-file", dir_ + "/terms.txt", "--not-found", dir_ + "/a.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"nowhere", " 张三"}));

    // With --output the list goes into the file, as rows would.
    r = RunTool({"search", "--terms-file", dir_ + "/terms.txt", "--not-found", "--output",
                 dir_ + "/missing.txt", dir_ + "/a.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Read in binary, so that the comparison also fixes the line ends as a bare \n.
    std::ifstream written(dir_ + "/missing.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "nowhere\n 张三\n");
}

TEST_F(CliTest, NotFoundListsOnlyTermsNoRowWasMadeFor) {
    // 2.50 is found as 2.5, id001 and ID001 (case ignored) as id001.
    auto r = RunTool({"search", "--exact", "--ignore-case", "--not-found", "--term", "2.50",
                      "--term", "id001", "--term", "ID001", "--term", "nowhere", dir_ + "/a.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"nowhere"}));
}

TEST_F(CliTest, ExitCodesAndErrors) {
    // Code 2 is for a call that cannot be carried out as given, such as a missing argument, a bad
    // value or an unusable output folder. Code 1 is for a proper call that finds nothing or fails
    // on its input.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"search", "--term", "no such text", "DIR"}, 1},
        {{"search", "DIR"}, 2},                                  // no terms
        {{"search", "--term", "x"}, 2},                          // no paths
        {{"search", "--terms-file", "DIR/none.txt", "DIR"}, 2},  // unreadable terms file
        {{"search", "--bogus", "--term", "x", "DIR"}, 2},
        {{"search", "--jobs", "0", "--term", "x", "DIR"}, 2},
        {{"frobnicate"}, 2},
        {{"cells"}, 2},
        {{"cells", "DIR/notes.txt"}, 1},
        {{"conditions", "--condition", "all", "DIR"}, 2},                      // no scope
        {{"conditions", "--scope", "row", "--condition", "first", "DIR"}, 2},  // no first term
        {{"open"}, 2},
        {{"open", "DIR/a.xlsx", "--cell", "7B"}, 2},
        {{"open", "DIR/none.xlsx"}, 1},  // said before any office starts
        {{"cells", "--backend", "automation", "DIR/sub"}, 1},
        {{"convert", "DIR"}, 2},                                // no --out
        {{"convert", "--out", "DIR/none", "DIR/a.xlsx"}, 2},    // no such folder
        {{"convert", "--out", "DIR/a.xlsx", "DIR/a.xlsx"}, 2},  // not a folder
    };
    for (auto& c : cases) {
        // The table is filled with the placeholder DIR and edited in place, which is why the cases
        // are not const. Only a leading DIR is replaced: DIR/none.txt becomes the fixture's folder
        // followed by /none.txt.
        for (auto& a : c.args)
            if (a.rfind("DIR", 0) == 0) a = dir_ + a.substr(3);
        auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << ": " << r.err;
        // A refused call says so in exactly one line; a whole usage text on stderr would fail
        // here.
        if (c.exitCode == 2) {
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        }
    }
}

TEST_F(CliTest, SheetsReadOnlyInPartAreNamedInFileOrder) {
    // The second row points past the string table: the reader goes on, the sheet is damaged.
    XlsxLayout layout;
    // The table has one entry, so only index 0 is valid and the 9 in A2 points to nothing.
    layout.sharedStrings = {"x"};
    layout.sheets.push_back(
        XlsxSheet{"坏",
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ID7</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>9</v></c></row>"
                  "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>ID8</t></is></c></row>"});
    const std::string damaged = BuildXlsx(layout);
    WriteBytes(dir_ + "/d1.xlsx", damaged);
    WriteBytes(dir_ + "/d2.xlsx", damaged);
    // The sound a.xlsx stands between the damaged files, so the notices must keep the order of the
    // arguments and skip a file that has nothing to report.
    const std::vector<std::string> files = {dir_ + "/d1.xlsx", dir_ + "/a.xlsx", dir_ + "/d2.xlsx"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        return RunTool(args);
    };
    // Both commands have to report damage alike. Two jobs may finish the files in any order, yet
    // the notices must come in the order given.
    for (const auto& r : {run({"search", "--jobs", "2", "--format", "tsv", "--term", "ID"}),
                          run({"conditions", "--backend", "table", "--scope", "cell", "--condition",
                               "all", "--format", "tsv", "--term", "ID"})}) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Each damaged file still yields the rows before and after its bad cell, 2 + 2, and a.xlsx
        // adds one. Its id-x does not count, since case matters here.
        EXPECT_EQ(Lines(r.out).size(), 5u) << r.out;  // ID7 and ID8 of each, ID001
        const auto err = Lines(r.err);
        // Stops the test on a wrong count, because the loop below indexes err.
        ASSERT_EQ(err.size(), 2u) << r.err;
        for (int i = 0; i < 2; ++i) {
            const std::string name = dir_ + (i == 0 ? "/d1.xlsx" : "/d2.xlsx");
            // Compares only the start of the line, which leaves the reason after the last colon
            // open.
            EXPECT_EQ(err[i].rfind("tavolix: " + name + ": sheet 1 (坏): read only in part: ", 0),
                      0u)
                << err[i];
        }
    }
}

TEST_F(CliTest, UnreadableFilesGiveTheOpenFailureRow) {
    WriteBytes(dir_ + "/junk.xls", "this is no spreadsheet");
    auto r = RunTool(
        {"search", "--format", "tsv", "--term", "x", dir_ + "/junk.xls", dir_ + "/missing.xls"});
    // The open-failure row counts as a row, so the exit code is 0 although the term was found
    // nowhere. It keeps all seven fields, with a dash for sheet, cell and matched text.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\tjunk.xls\t" + dir_ + "/junk.xls\t-\t-\t-\t打开失败,请手动查找\n");
    // The missing path is named at once, and both counted at the end. (A sanitizer build adds
    // its report of the office's suppressed leaks after them.)
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "tavolix: " + dir_ + "/missing.xls: no such file or folder");
    EXPECT_EQ(err[1], "tavolix: 1 path missing or unreadable, 1 file could not be opened");
}

TEST_F(CliTest, PathsThatDoNotExistAreNamedAndNoReadablePathIsAnError) {
    const std::string none = dir_ + "/none.xlsx", gone = dir_ + "/gone";
    // The err lines are the whole of stderr in order, so any additional message fails the case.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> err;
    } cases[] = {
        {{"search", "--term", "x", none, gone},
         2,
         {"tavolix: " + none + ": no such file or folder",
          "tavolix: " + gone + ": no such file or folder",
          "tavolix: no path could be read; nothing was searched"}},
        {{"search", "--term", "x", none + "/below"},
         2,
         {"tavolix: " + none + "/below: no such file or folder",
          "tavolix: no path could be read; nothing was searched"}},
        // Refused before the office is asked for.
        {{"conditions", "--scope", "cell", "--condition", "all", "--term", "x", none},
         2,
         {"tavolix: " + none + ": no such file or folder",
          "tavolix: no path could be read; nothing was searched"}},
        // A folder that holds no spreadsheet is said to, and searched (nothing found).
        {{"search", "--term", "x", dir_ + "/sub/empty"},
         1,
         {"tavolix: " + dir_ + "/sub/empty: no .xls, .xlsx or .et file in this folder"}},
        // One readable path is enough to search.
        {{"search", "--term", "ID001", "--format", "tsv", none, dir_ + "/a.xlsx"},
         0,
         {"tavolix: " + none + ": no such file or folder",
          "tavolix: 1 path missing or unreadable"}},
        // A missing path gets no open-failure row besides its word.
        {{"conditions", "--backend", "table", "--scope", "cell", "--condition", "all", "--term",
          "ID001", "--format", "tsv", none, dir_ + "/a.xlsx"},
         0,
         {"tavolix: " + none + ": no such file or folder",
          "tavolix: 1 path missing or unreadable"}},
    };
    // The nested folder and the text file make sure that the walk goes down and looks at names
    // before it says there is no spreadsheet. They have to exist before the loop runs the cases.
    std::filesystem::create_directories(dir_ + "/sub/empty/deeper");
    testing::WriteBytes(dir_ + "/sub/empty/notes.txt", "no workbook");
    for (const auto& c : cases) {
        auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << ": " << r.err;
        EXPECT_EQ(Lines(r.err), c.err);
        // Each case with exit code 0 searches a.xlsx, where ID001 stands in one cell only. A
        // second row would mean that the missing path had produced one too.
        EXPECT_EQ(Lines(r.out).size(), c.exitCode == 0 ? 1u : 0u) << r.out;
    }
}

TEST_F(CliTest, TermsFromStandardInputAndFromAPipe) {
    const std::string a = dir_ + "/a.xlsx";
    const std::vector<std::string> want = {
        "1\ta.xlsx\t" + a + "\t1 (名单)\tA1\tID001\tID001",
        "2\ta.xlsx\t" + a + "\t1 (名单)\tB1\t张三\t张三",
    };
    // Standard input is given in GB18030 and the FIFO below in UTF-8, and both must lead to the
    // same rows.
    auto r = RunTool({"search", "--format", "tsv", "--terms-file", "-", a},
                     Utf8ToGb18030("ID001\r\n张三\r\n"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), want);

    // A FIFO: read as its writer writes, until the writer closes it.
    const std::string fifo = dir_ + "/terms.fifo";
    // The FIFO has to exist before the thread and the tool start, since both open it by name.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        // Non-blocking until the tool has opened its end, so that a tool that never does
        // fails the test instead of hanging it.
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
            // Opening a FIFO for writing without blocking fails as long as no reader has it open.
            // With 1000 tries and 10 ms between them, the thread gives up after about 10 seconds.
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Leaves only the thread's function, so the join below is still reached. The flag is
        // cleared afterwards so that the write waits for room instead of failing.
        ASSERT_GE(fd, 0) << "the tool never opened the FIFO";
        ::fcntl(fd, F_SETFL, 0);
        const std::string terms = "ID001\n张三\n";
        EXPECT_EQ(::write(fd, terms.data(), terms.size()), static_cast<ssize_t>(terms.size()));
        ::close(fd);
    });
    r = RunTool({"search", "--format", "tsv", "--terms-file", fifo, a});
    // Has to come before any early return, because destroying a thread that is still joinable ends
    // the program.
    writer.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), want);
}

TEST_F(CliTest, TermsFileThatIsNoTextFileSaysWhatItIs) {
    // None of these paths can serve as a terms file, and each needs its own wording. The call must
    // be refused with code 2 before any row is printed, although the folder to search is a good
    // one.
    struct Case {
        std::string path;
        std::string err;
    } cases[] = {
        {dir_ + "/sub",
         "tavolix: terms file " + dir_ + "/sub: is a folder, not a text file of terms"},
        {"/dev/null", "tavolix: terms file /dev/null: is a device, not a text file of terms"},
        {dir_ + "/none.txt",
         "tavolix: terms file " + dir_ + "/none.txt: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = RunTool({"search", "--terms-file", c.path, dir_});
        EXPECT_EQ(r.exitCode, 2) << c.path;
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliTest, HelpOfTheProgramAndOfEachCommand) {
    auto r = RunTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Walks the program's own table, so a newly registered command is checked without a change
    // here. Its name must appear twice in the general help: at the start of a list line and in a
    // usage line. The space after the name keeps a longer name from passing for it.
    for (const Command* command : RegisteredCommands()) {
        const std::string name(command->def.name);
        EXPECT_NE(r.out.find("\n  " + name + " "), std::string::npos) << name;
        EXPECT_NE(r.out.find("\n  tavolix " + name + " "), std::string::npos) << name;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{name, "--help"}, {name, "-h"}, {"help", name}}) {
            auto help = RunTool(args);
            EXPECT_EQ(help.exitCode, 0) << name;
            EXPECT_EQ(help.out, CommandHelp(command->def));
            EXPECT_EQ(help.err, "");
        }
    }
    // A usage mistake points to the command's own help.
    r = RunTool({"search", "--bogus"});
    EXPECT_EQ(r.err, "tavolix: unknown option: --bogus (tavolix search --help shows the usage)\n");
    r = RunTool({"search", dir_});
    EXPECT_EQ(r.err, "tavolix: 要寻找的内容不能为空 (tavolix search --help shows the usage)\n");
}

TEST_F(CliTest, ConvertWritesATextFilePerWorkbookAndNamesIt) {
    const std::string out = dir_ + "/out";
    // The convert command refuses an output folder that does not exist, so it is made first. It
    // lies inside the folder being converted, but the files written there end in .txt and are not
    // picked up as workbooks.
    std::filesystem::create_directories(out);
    auto r = RunTool({"convert", "--out", out, dir_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Outputs go straight into the one folder: sub/b.xlsx becomes b.xlsx.txt without its sub.
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{
                  R"({"file":")" + dir_ + R"(/a.xlsx","output":")" + out + R"(/a.xlsx.txt"})",
                  R"({"file":")" + dir_ + R"(/sub/b.xlsx","output":")" + out + R"(/b.xlsx.txt"})",
              }));
    const std::string rule = "*-*-*-*-*-*-*-*-*-*-*-*-*-*";
    // Each cell is followed by \x01, and rows and columns count from A1 even where the used area
    // starts later: Other holds only D2, yet it gives an empty row of four cells first. The
    // literals are split before 2.5 and 2023 because a hex escape swallows all hex digits after
    // it, so \x012 would be a single character.
    const std::string text = rule + "  名单  " + rule + "\r\n" +
                             "ID001\x01张三\x01"
                             "2.5\x01\r\n"
                             "\x01\x01\x01\r\n"
                             "\x01id-x\ty\x01\x01\r\n"
                             "\r\n\r\n\r\n" +
                             rule + "  Other  " + rule + "\r\n" +
                             "\x01\x01\x01\x01\r\n"
                             "\x01\x01\x01"
                             "2023-03-15\x01\r\n"
                             "\r\n\r\n\r\n";
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(slurp(out + "/a.xlsx.txt"), Utf8ToGb18030(text));

    // Names already taken are skipped, also for a file given twice; UTF-8 on request.
    r = RunTool({"convert", "--jobs", "2", "--encoding", "utf-8", "--out", out, dir_ + "/a.xlsx",
                 dir_ + "/a.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 2u);
    EXPECT_NE(Lines(r.out)[1].find(out + "/a.xlsx_2.txt"), std::string::npos);
    EXPECT_EQ(slurp(out + "/a.xlsx_1.txt"), text);
    EXPECT_EQ(slurp(out + "/a.xlsx.txt"), Utf8ToGb18030(text));

    // A missing path is named, the others converted, and the exit code says so.
    const std::string none = dir_ + "/none.xlsx";
    r = RunTool({"convert", "--out", out, none, dir_ + "/sub/b.xlsx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "tavolix: " + none + ": no such file or folder",
                                "tavolix: 1 of 2 files converted in whole",
                            }));

    // Cells beyond the longest text a cell may hold are written cut, and said to be.
    XlsxLayout layout;
    // The % marks the place of the cell reference. The lambda below replaces it in a copy, so the
    // same long text serves for B2 and C2.
    const std::string cell =
        "<c r=\"%\" t=\"inlineStr\"><is><t>" + std::string(40000, 'x') + "</t></is></c>";
    auto at = [&](const char* ref) {
        std::string c = cell;
        return c.replace(c.find('%'), 1, ref);
    };
    layout.sheets.push_back(XlsxSheet{"S", "<row r=\"2\">" + at("B2") + at("C2") + "</row>"});
    WriteBytes(dir_ + "/long.xlsx", BuildXlsx(layout));
    r = RunTool({"convert", "--encoding", "utf-8", "--out", out, dir_ + "/long.xlsx"});
    // A cut cell makes the file count as not converted in whole, hence code 1 and 0 of 1, even
    // though the output is written.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "tavolix: " + dir_ +
                                    "/long.xlsx: 2 cells longer than 32767 characters, written "
                                    "cut to that length (the first at S!B2)",
                                "tavolix: 0 of 1 files converted in whole",
                            }));
    const std::string cut(kMaxCellChars, 'x');
    // The area B2:C2 is again filled up from A1: three empty cells in row 1, then the empty A2
    // before the two cut texts.
    EXPECT_EQ(slurp(out + "/long.xlsx.txt"), rule + "  S  " + rule + "\r\n\x01\x01\x01\r\n\x01" +
                                                 cut + "\x01" + cut + "\x01\r\n\r\n\r\n\r\n");
}

TEST_F(CliTest, VersionManualAndCompletionComeFromTheProgram) {
    auto r = RunTool({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Tavolix " TAVOLIX_VERSION_TEXT "\n");

    // The manual names every command and option of the tables, and man formats it cleanly.
    r = RunTool({"--generate", "man"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ManualPage());
    for (const Command* command : RegisteredCommands()) {
        EXPECT_NE(r.out.find(".SS \"tavolix " + std::string(command->def.name) + "\""),
                  std::string::npos);
        for (const OptionDef* option : command->def.options) {
            // In the manual's source a dash is written as \-, so terms-file has to be looked for
            // as terms\-file.
            std::string escaped;
            for (char c : option->name)
                escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(r.out.find(escaped), std::string::npos) << option->name;
        }
    }
    WriteBytes(dir_ + "/tavolix.1", r.out);
    // The format check runs only where groff is installed; elsewhere the test goes on without it.
    // In the command below, -z drops the formatted page and 2>&1 sends the warnings into the pipe,
    // so anything read there is a complaint.
    if (std::system("command -v groff >/dev/null") == 0) {
        const std::string check = "groff -k -man -Tutf8 -ww -z '" + dir_ + "/tavolix.1' 2>&1";
        FILE* pipe = ::popen(check.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string warnings;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe)) warnings += buf;
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(warnings, "");
    }

    // The completion offers commands, a command's options, and the values of a choice.
    r = RunTool({"--generate", "complete-bash"});
    ASSERT_EQ(r.exitCode, 0);
    WriteBytes(dir_ + "/completion.bash", r.out);
    // Imitates what bash does on a press of the Tab key: it fills COMP_WORDS, points COMP_CWORD at
    // the last word and calls the completion function, which answers in COMPREPLY. For "tavolix
    // se" the index is 1, so se is the word to complete. The words go into the script unquoted, so
    // the caller must quote whatever the shell would split.
    const auto complete = [&](const std::string& words) {
        const std::string script = "source '" + dir_ + "/completion.bash'; COMP_WORDS=(" + words +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tavolix "
                                   "2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"";
        WriteBytes(dir_ + "/complete.sh", script);
        FILE* pipe = ::popen(("bash '" + dir_ + "/complete.sh'").c_str(), "r");
        std::string out;
        char buf[256];
        while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
        // If the shell could not be started, the output stays empty and the caller's comparison
        // fails.
        if (pipe) ::pclose(pipe);
        return Lines(out);
    };
    using Words = std::vector<std::string>;
    EXPECT_EQ(complete("tavolix se"), Words{"search"});
    EXPECT_EQ(complete("tavolix search --mo"), Words{"--mode"});
    EXPECT_EQ(complete("tavolix search --mode ''"), (Words{"smart", "normal"}));
    EXPECT_EQ(complete("tavolix conditions --scope r"), Words{"row"});
    EXPECT_EQ(complete("tavolix help co"), (Words{"conditions", "convert"}));
    EXPECT_EQ(complete("tavolix search --terms-file '" + dir_ + "/not'"),
              Words{dir_ + "/notes.txt"});

    r = RunTool({"--generate", "html"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(CliTest, CellsListsEveryNonEmptyCell) {
    auto r = RunTool({"cells", dir_ + "/a.xlsx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Cells come sheet by sheet and row by row, and the absent ones are left out. In these raw
    // strings \t is a backslash and a t, the JSON form of the tab in B3.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                R"j({"sheet":1,"name":"名单","cell":"A1","text":"ID001"})j",
                                R"j({"sheet":1,"name":"名单","cell":"B1","text":"张三"})j",
                                R"j({"sheet":1,"name":"名单","cell":"C1","text":"2.5"})j",
                                R"j({"sheet":1,"name":"名单","cell":"B3","text":"id-x\ty"})j",
                                R"j({"sheet":2,"name":"Other","cell":"D2","text":"2023-03-15"})j",
                            }));

    // A cell beyond the longest text a cell may hold comes cut, and marked.
    XlsxLayout layout;
    layout.sheets.push_back(XlsxSheet{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                                               std::string(40000, 'x') + "</t></is></c></row>"});
    WriteBytes(dir_ + "/long.xlsx", BuildXlsx(layout));
    r = RunTool({"cells", dir_ + "/long.xlsx"});
    // Unlike convert, which ends with 1 for a cut cell, this command ends with 0 and marks the
    // cell itself.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, R"({"sheet":1,"name":"S","cell":"A1","text":")" +
                         std::string(kMaxCellChars, 'x') + R"(","cut":true})" + "\n");
}

TEST_F(CliTest, ConditionsOverTheReaderNeedNoOffice) {
    const std::string a = dir_ + "/a.xlsx", junk = dir_ + "/junk.xls";
    WriteBytes(junk, "not a workbook at all");
    auto r = RunTool({"conditions", "--backend", "table", "--scope", "row", "--condition", "all",
                      "--term", "ID001", "--term", "张三", "--format", "tsv", a, junk});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With the scope row, both terms may stand in different cells, here A1 and B1, and the
    // reference names the whole row. The unreadable file gets its open-failure row and does not
    // stop the run.
    EXPECT_EQ(
        Lines(r.out),
        (std::vector<std::string>{
            "1\ta.xlsx\t" + a + "\t1 (名单)\tA1:C1\tID001\x05张三\tID001\x05张三\x05" + "2.5\x05",
            "2\tjunk.xls\t" + junk + "\t-\t-\t-\t打开失败,请手动查找",
        }));
    // Every empty cell of the used range too: A1:C3 on the first sheet, D2 alone on the second.
    r = RunTool({"conditions", "--backend", "table", "--scope", "cell", "--condition", "none",
                 "--term", "ID", "--format", "tsv", a});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> cells;
    for (const auto& line : Lines(r.out)) {
        // The sheet field is the one that ends in a closing bracket before a tab, as in 1 (名单).
        // The cell reference starts after that tab and runs up to the next one.
        const auto cell = line.find("\t", line.find(")\t")) + 1;
        cells.push_back(line.substr(cell, line.find('\t', cell) - cell));
    }
    // Of the nine cells in A1:C3 only A1 contains ID. B3 stays in the list because id-x differs in
    // case.
    EXPECT_EQ(cells,
              (std::vector<std::string>{"B1", "C1", "A2", "B2", "C2", "A3", "B3", "C3", "D2"}));

    // Where no office can be had, the commands that need one refuse (a run in which every file
    // gave its open-failure row would end as if it had found rows); the reader still serves.
    const AutomationFactory noOffice = []() -> std::unique_ptr<AutomationBackend> {
        return nullptr;
    };
    const std::string out = dir_ + "/out.tsv";
    // Calls RunCli in the test's own process, the way to hand it the factory above. The program
    // name is inserted before the pointers are taken, since an insertion could move the strings,
    // and args outlives the call because the lambda holds its own copy.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "tavolix");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        return RunCli(static_cast<int>(argv.size()), argv.data(), noOffice);
    };
    EXPECT_EQ(run({"conditions", "--scope", "cell", "--condition", "all", "--term", "ID001",
                   "--output", out, a}),
              2);
    // The refusal must come before the output file is opened, or an empty result would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(run({"search", "--mode", "normal", "--term", "ID001", "--output", out, a}), 2);
    EXPECT_EQ(run({"conditions", "--backend", "table", "--scope", "cell", "--condition", "all",
                   "--term", "ID001", "--format", "tsv", "--output", out, a}),
              0);
    std::ifstream written(out, std::ios::binary);
    EXPECT_EQ(Lines(std::string(std::istreambuf_iterator<char>(written), {})).size(), 1u);
}

}  // namespace
}  // namespace tavolix
