// File names that are not UTF-8 on the command line: every row, line and message leads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "platform/path_text.h"
#include "platform/text_codec.h"
#include "records/record_file.h"
#include "support/run_tool.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using testing::Lines;
using testing::RunTool;

// These bytes are not valid UTF-8: D6 announces one continuation byte in the range 80 to BF, and
// D0 is outside it.
const std::string kGbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
// The same two characters as above, so the GBK name, once decoded, reads exactly like this one and
// the bytes alone tell the two files apart.
const std::string kUtf8 = "中文";

// A file that cannot be opened gives an empty string, so a search for text in the result fails the
// test instead of throwing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The single cell A1 points at entry 0 of the shared strings, which is the given text.
std::string Workbook(const std::string& text) {
    testing::XlsxLayout layout;
    layout.sharedStrings = {text};
    layout.sheets.push_back(
        testing::XlsxSheet{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"});
    return testing::BuildXlsx(layout);
}

// The text of a string member of a JSON line (no escapes in what these tests look at); empty
// when the member is not there.
std::string Member(const std::string& line, const std::string& key) {
    // Both quotes are part of what is looked for, so the key filePath does not match
    // filePathBytes.
    const std::string head = "\"" + key + "\":\"";
    const std::size_t at = line.find(head);
    if (at == std::string::npos) return {};
    const std::size_t start = at + head.size();
    return line.substr(start, line.find('"', start) - start);
}

// Each digit adds 6 bits and a byte is taken off whenever 8 or more are held. For "1tA=" the
// digits are 53, 45 and 0: after the second, 12 bits give D6 and leave 4; after the third, 10 bits
// give D0 and leave 2, which are dropped at the padding.
std::string FromBase64(const std::string& text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        // The value is never masked: old bits run off the top of the unsigned, and the byte is cut
        // out below. The input must be plain Base64, since a character outside the alphabet has no
        // digit value here.
        value = value << 6 | static_cast<unsigned>(kDigits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// The path a JSON row or line leads to: its bytes when given, else its text.
std::string PathOfJson(const std::string& line, const std::string& key) {
    // For the key file this looks for fileBytes first. The order matters: the text of a path that
    // is not UTF-8 is a decoded form and does not name the file on disk.
    const std::string bytes = Member(line, key + "Bytes");
    return bytes.empty() ? Member(line, key) : FromBase64(bytes);
}

// A folder with workbooks named 中文.xlsx in GBK bytes and in UTF-8, each holding its own
// text, and a GBK-named subfolder with a third.
class CliPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::MakeTempDir();
        gbk_ = dir_ + "/" + kGbk + ".xlsx";
        utf8_ = dir_ + "/" + kUtf8 + ".xlsx";
        std::filesystem::create_directory(dir_ + "/" + kGbk);
        inner_ = dir_ + "/" + kGbk + "/" + kGbk + "2.xlsx";
        testing::WriteBytes(gbk_, Workbook("ID-gbk"));
        testing::WriteBytes(utf8_, Workbook("ID-utf8"));
        testing::WriteBytes(inner_, Workbook("ID-inner"));
        // The keys are the raw bytes of the paths, so a path that comes back decoded or altered is
        // not found here.
        owner_ = {{gbk_, "ID-gbk"}, {utf8_, "ID-utf8"}, {inner_, "ID-inner"}};
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_, gbk_, utf8_, inner_;
    std::map<std::string, std::string> owner_;  // each file and the text it holds
};

// JSON has to be valid UTF-8, so it carries a readable path and, where needed, the bytes in
// Base64; TSV prints the raw bytes. Either way each row must lead to the file that holds its text.
TEST_F(CliPaths, JsonRowsCarryTheBytesAndTsvPrintsThem) {
    auto json = RunTool({"search", "--term", "ID", dir_});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(IsValidUtf8(line)) << line;
        const std::string path = PathOfJson(line, "filePath");
        // Asked before the map is indexed, because operator[] would add an empty entry for an
        // unknown path.
        ASSERT_TRUE(owner_.count(path)) << line;
        EXPECT_EQ(Member(line, "contentText"), owner_[path]) << line;
        EXPECT_EQ(Member(line, "filePath"), PathText(path));
        // The bytes are left out exactly when the path is valid UTF-8: utf8_ has none, gbk_ and
        // inner_ have them.
        EXPECT_EQ(Member(line, "filePathBytes").empty(), path == utf8_) << line;
    }
    // Pins the written form: the decoded path comes first, directly followed by the Base64 of the
    // whole path, not of the file name alone.
    EXPECT_NE(json.out.find("\"filePath\":\"" + dir_ + "/" + kUtf8 +
                            ".xlsx\",\"filePathBytes\":\"" + Base64Encode(gbk_) + "\""),
              std::string::npos);

    auto tsv = RunTool({"search", "--term", "ID", "--format", "tsv", dir_});
    ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
    std::size_t rows = 0;
    for (const std::string& line : Lines(tsv.out)) {
        std::vector<std::string> columns;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, '\t');) columns.push_back(c);
        ASSERT_EQ(columns.size(), 7u) << line;
        ASSERT_TRUE(owner_.count(columns[2])) << line;
        EXPECT_EQ(columns[6], owner_[columns[2]]);
        // Cutting at the last slash byte is sound for GBK as well, because the second byte of a
        // GBK character is never as low as the slash.
        EXPECT_EQ(columns[1], columns[2].substr(columns[2].rfind('/') + 1));
        ++rows;
    }
    // Without this count an empty output would pass, as the loop would check nothing.
    EXPECT_EQ(rows, 3u);
}

TEST_F(CliPaths, RecordsKeepTheBytes) {
    const std::string record = dir_ + "/s.tvrx";
    auto search = RunTool({"search", "--term", "ID", "--record", record, dir_});
    ASSERT_EQ(search.exitCode, 0) << search.err;
    auto printed = RunTool({"record", record});
    // The record must give back the very output of the search, bytes members included.
    EXPECT_EQ(printed.out, search.out);
    auto files = RunTool({"record", "--files", record});
    std::vector<std::string> listed = Lines(files.out);
    // Both lists are sorted because this test is about which paths come back, not about their
    // order.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want = {gbk_, utf8_, inner_};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    RecordReadResult read = ReadRecordFile(record);
    ASSERT_EQ(read.problem, RecordProblem::None);
    // A path the record had altered would look up an empty text here and so fail the comparison.
    for (const ResultRow& row : read.record.rows)
        EXPECT_EQ(owner_[row.filePath], row.contentText.str());
}

TEST_F(CliPaths, ConversionNamesItsTextFilesByTheSameBytes) {
    // The output folder has a GBK name too, so the output path of the UTF-8 file is not valid
    // UTF-8 either, although its source path is.
    const std::string out = dir_ + "/" + kGbk + "out";
    std::filesystem::create_directory(out);
    auto convert = RunTool({"convert", "--out", out, gbk_, utf8_});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    const auto lines = Lines(convert.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(PathOfJson(lines[0], "file"), gbk_);
    EXPECT_EQ(PathOfJson(lines[0], "output"), out + "/" + kGbk + ".xlsx.txt");
    EXPECT_EQ(PathOfJson(lines[1], "file"), utf8_);
    EXPECT_EQ(PathOfJson(lines[1], "output"), out + "/" + kUtf8 + ".xlsx.txt");
    // PathOfJson falls back on the text when there are no bytes, so this line makes sure that they
    // are given.
    EXPECT_EQ(Member(lines[1], "outputBytes"), Base64Encode(out + "/" + kUtf8 + ".xlsx.txt"));
    // Opening the files by their raw names shows that the names on disk, and not just those
    // reported, kept the bytes.
    EXPECT_NE(ReadAll(out + "/" + kGbk + ".xlsx.txt").find("ID-gbk"), std::string::npos);
    EXPECT_NE(ReadAll(out + "/" + kUtf8 + ".xlsx.txt").find("ID-utf8"), std::string::npos);
}

// Messages must be valid UTF-8 and show the path in its PathText form, whether the file is missing
// or cannot be read as a workbook, and from three different commands.
TEST_F(CliPaths, MessagesNameThePathAsRead) {
    const std::string missing = dir_ + "/" + kGbk + "-gone.xlsx";
    const std::string junk = dir_ + "/" + kGbk + "-junk.xlsx";
    testing::WriteBytes(junk, "not a workbook");
    // The missing file is reported, but the other one still gives rows, so the search ends with 0.
    auto search = RunTool({"search", "--term", "ID", missing, gbk_});
    EXPECT_EQ(search.exitCode, 0);
    EXPECT_TRUE(IsValidUtf8(search.err)) << search.err;
    EXPECT_NE(search.err.find("tavolix: " + PathText(missing) + ": no such file or folder"),
              std::string::npos)
        << search.err;
    auto cells = RunTool({"cells", junk});
    EXPECT_EQ(cells.exitCode, 1);
    EXPECT_TRUE(IsValidUtf8(cells.err)) << cells.err;
    EXPECT_NE(cells.err.find("tavolix: " + PathText(junk) + ": "), std::string::npos) << cells.err;
    auto record = RunTool({"record", missing});
    EXPECT_TRUE(IsValidUtf8(record.err)) << record.err;
    EXPECT_NE(record.err.find(PathText(missing)), std::string::npos) << record.err;
}

// Opens what it is asked to and notes the path; shows any cell.
class OpenRecorder final : public AutomationBackend {
  public:
    // The list belongs to the test and is held by reference, so that it can be read after the
    // backend is gone; it must outlive the backend.
    explicit OpenRecorder(std::vector<std::string>& opened) : opened_(opened) {}
    bool StartApplication() override { return true; }
    bool IsApplicationStarted() override { return true; }
    bool BindWorkbook() override { return true; }
    // The path is noted before it is tested, so a failed attempt shows in the list as well. The
    // result is true only if those exact bytes name something on disk.
    bool OpenWorkbook(const std::string& path) override {
        opened_.push_back(path);
        return std::filesystem::exists(std::filesystem::path(path));
    }
    int SheetCount() override { return 1; }
    void SelectSheet(int) override {}
    std::string SheetName() override { return "S"; }
    UsedRange ReadUsedRange() override { return {}; }
    std::string CellText(std::int64_t, std::int64_t) override { return {}; }
    void CloseWorkbook() override {}
    bool ShowCell(int, const std::string&) override { return true; }
    void QuitApplication() override {}

  private:
    std::vector<std::string>& opened_;
};

// Runs the command inside the test process, since the recording backend has to be handed in
// through the factory.
TEST_F(CliPaths, OpenReachesTheFileOfTheBytes) {
    std::vector<std::string> opened;
    const AutomationFactory factory = [&opened]() -> std::unique_ptr<AutomationBackend> {
        return std::make_unique<OpenRecorder>(opened);
    };
    // One line break stands for the user pressing Enter, so the command does not wait on the
    // test's own standard input.
    std::istringstream enter("\n");
    std::streambuf* saved = std::cin.rdbuf(enter.rdbuf());
    std::vector<std::string> args = {"tavolix", "open", gbk_, "--sheet", "1", "--cell", "A1"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not be changed or moved until the
    // call is over.
    for (std::string& a : args) argv.push_back(a.data());
    const int code = RunCli(static_cast<int>(argv.size()), argv.data(), factory);
    // Put back before the checks: the buffer dies with this test, and later reads from std::cin
    // would otherwise go to it.
    std::cin.rdbuf(saved);
    EXPECT_EQ(code, 0);
    // Exactly one opening is expected, with the bytes as given on the command line.
    EXPECT_EQ(opened, std::vector<std::string>{gbk_});
}

}  // namespace
}  // namespace tavolix
