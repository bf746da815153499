// Batch conversion to text: names, layout, both back ends, encodings, parallel runs, failures.
#include "records/convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/row_handoff.h"
#include "support/cfb_builder.h"
#include "support/fakes.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

namespace fs = std::filesystem;
using testing::FakeAutomation;
using testing::FakeSheet;
using testing::FakeTable;
using testing::FakeWorkbooks;

const std::string kRule = "*-*-*-*-*-*-*-*-*-*-*-*-*-*";

std::string Header(const std::string& name) { return kRule + "  " + name + "  " + kRule + "\r\n"; }

const std::string kEnd = "\r\n\r\n\r\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// FakeTable whose sheets named "Broken" fail their query without a row.
class BrokenSheetTable final : public TableQueryBackend {
  public:
    explicit BrokenSheetTable(FakeWorkbooks books) : inner_(std::move(books)) {}
    bool ListSheets(const std::string& path, std::vector<std::string>& names) override {
        bool ok = inner_.ListSheets(path, names);
        names_ = names;
        return ok;
    }
    SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) override {
        if (names_[index] == "Broken") return {{}, {ReadErrorCode::Damaged, "query failed"}};
        return inner_.RunSheetQuery(index, sink);
    }
    void CloseQuery() override { inner_.CloseQuery(); }

  private:
    FakeTable inner_;
    std::vector<std::string> names_;
};

// Files need to exist; their content is what the fakes say, unless a test writes a real one.
class ConvertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::MakeTempDir();
        out_ = dir_ + "/out";
        fs::create_directories(out_);
    }

    std::string File(const std::string& name, const std::string& bytes = "x") {
        std::string path = dir_ + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        testing::WriteBytes(path, bytes);
        return path;
    }

    // Runs a conversion of `files` over the fakes and returns the files in list order.
    std::vector<ConvertedFile> Run(const std::vector<std::string>& files,
                                   const FakeWorkbooks& tables, FakeAutomation* app = nullptr,
                                   int jobs = 1, ConvertSummary* summary = nullptr) {
        ConvertRequest request;
        request.files = files;
        request.folder = out_;
        request.jobs = jobs;
        request.spoolMemoryBytes = spool_;
        request.encoding = encoding_;
        return RunWith(
            request, [tables] { return std::make_unique<BrokenSheetTable>(tables); }, app, summary);
    }

    std::vector<ConvertedFile> RunWith(const ConvertRequest& request,
                                       const TableBackendFactory& factory, AutomationBackend* app,
                                       ConvertSummary* summary = nullptr) {
        std::vector<ConvertedFile> done;
        ConvertCallbacks callbacks;
        callbacks.fileDone = [&](const ConvertedFile& f) { done.push_back(f); };
        StopFlag stop{false};
        ConvertSummary s = RunConversion(request, factory, app, stop, callbacks);
        if (summary) *summary = s;
        return done;
    }

    std::string dir_, out_;
    std::size_t spool_ = std::size_t{4} << 20;
    TextEncoding encoding_ = TextEncoding::Gb18030;
};

TEST_F(ConvertTest, NamesNeverOverwriteAndContinueOverRuns) {
    // Two files of the same name in different folders, into an empty folder, twice.
    std::string a = File("a/x.xls"), b = File("b/x.xls");
    FakeWorkbooks wb{{a, {FakeSheet("S", {{"from a"}})}}, {b, {FakeSheet("S", {{"from b"}})}}};
    auto first = Run({a, b}, wb);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].output, out_ + "/x.xls.txt");
    EXPECT_EQ(first[1].output, out_ + "/x.xls_1.txt");
    auto second = Run({a, b}, wb);
    EXPECT_EQ(second[0].output, out_ + "/x.xls_2.txt");
    EXPECT_EQ(second[1].output, out_ + "/x.xls_3.txt");
    EXPECT_EQ(ReadAll(out_ + "/x.xls.txt"), Header("S") + "from a\x01\r\n" + kEnd);
    EXPECT_EQ(ReadAll(out_ + "/x.xls_3.txt"), Header("S") + "from b\x01\r\n" + kEnd);

    // A name taken by some other file is skipped, and that file is left as it was; a file listed
    // twice gives two outputs.
    std::string c = File("c.xlsx");
    testing::WriteBytes(out_ + "/c.xlsx.txt", "mine");
    wb[c] = {FakeSheet("S", {{"c"}})};
    auto third = Run({c, c}, wb);
    EXPECT_EQ(third[0].output, out_ + "/c.xlsx_1.txt");
    EXPECT_EQ(third[1].output, out_ + "/c.xlsx_2.txt");
    EXPECT_EQ(ReadAll(out_ + "/c.xlsx.txt"), "mine");
    EXPECT_EQ(Names(out_),
              (std::vector<std::string>{"c.xlsx.txt", "c.xlsx_1.txt", "c.xlsx_2.txt", "x.xls.txt",
                                        "x.xls_1.txt", "x.xls_2.txt", "x.xls_3.txt"}));
}

TEST_F(ConvertTest, RowsFieldsGapsAndSheets) {
    std::string f = File("t.xlsx");
    FakeWorkbooks wb;
    wb[f] = {
        FakeSheet("Three", {{"a", "b", "c"}}),
        // Empty rows and empty fields are written: every row up to the last, every field up to
        // the widest row.
        FakeSheet("Gaps", {{"", "x"}, {}, {"y", "", "", "z"}, {"", ""}, {"w"}}, 2),
        FakeSheet("Empty", {}),
        FakeSheet("Broken", {{"never read"}}),
        FakeSheet("Last", {{"", "", "end"}}),
    };
    ConvertSummary summary;
    auto done = Run({f}, wb, nullptr, 1, &summary);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, ConvertStatus::Converted);
    EXPECT_FALSE(done[0].throughOffice);
    EXPECT_EQ(done[0].damage.code, ReadErrorCode::Damaged);
    EXPECT_EQ(summary.converted, 1u);
    EXPECT_EQ(summary.incomplete, 1u);
    const std::string expected = Header("Three") +
                                 "a\x01"
                                 "b\x01"
                                 "c\x01\r\n" +
                                 kEnd + Header("Gaps") +
                                 "\x01\x01\x01\x01\r\n"    // row 1, before the data
                                 "\x01x\x01\x01\x01\r\n"   // row 2
                                 "\x01\x01\x01\x01\r\n"    // row 3, empty
                                 "y\x01\x01\x01z\x01\r\n"  // row 4
                                 "\x01\x01\x01\x01\r\n"    // row 5, empty cells only
                                 "w\x01\x01\x01\x01\r\n" +
                                 kEnd +  // row 6
                                 Header("Empty") + kEnd + Header("Broken") + kEnd + Header("Last") +
                                 "\x01\x01"
                                 "end\x01\r\n" +
                                 kEnd;
    EXPECT_EQ(ReadAll(done[0].output), expected);

    // The same with a spool of a few bytes, which goes to a file at once.
    spool_ = 16;
    auto spilled = Run({f}, wb);
    EXPECT_EQ(ReadAll(spilled[0].output), expected);
    EXPECT_EQ(Names(out_), (std::vector<std::string>{"t.xlsx.txt", "t.xlsx_1.txt"}));
}

TEST_F(ConvertTest, OneLargeFileWithACoreToSpareWritesTheSameText) {
    std::string f = File("big.xlsx");
    FakeSheet sheet("Big", {});
    for (std::uint32_t r = 0; r < RowHandOff::kDirectRows * 3; ++r)
        sheet.rows.push_back({std::to_string(r), r % 5 ? "" : "中文", "x"});
    FakeWorkbooks wb{{f, {sheet, FakeSheet("Next", {{"end"}})}}};
    for (std::size_t spool : {std::size_t{4} << 20, std::size_t{4096}}) {
        spool_ = spool;
        std::vector<std::string> texts;
        for (int jobs : {1, 2}) {  // one file and two jobs: the lines are written behind the reader
            auto done = Run({f}, wb, nullptr, jobs);
            ASSERT_EQ(done.size(), 1u);
            ASSERT_EQ(done[0].status, ConvertStatus::Converted);
            texts.push_back(ReadAll(done[0].output));
        }
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_NE(texts[0].find("\r\n6143\x01"), std::string::npos);
    }
}

TEST_F(ConvertTest, TextEncodings) {
    std::string f = File("enc.xls");
    // U+E78D and U+E816: private-use characters of GBK-era text, which the system's converter
    // has no code for.
    FakeWorkbooks wb{{f,
                      {FakeSheet("表一", {{"中文", "€ 😀", std::string("bad\xFF"),
                                           "\xEE\x9E\x8D\xEE\xA0\x96"}})}}};
    auto gb = Run({f}, wb);
    EXPECT_EQ(ReadAll(gb[0].output), kRule + "  \xB1\xED\xD2\xBB  " + kRule +
                                         "\r\n\xD6\xD0\xCE\xC4\x01\xA2\xE3 \x94\x39\xFC\x36\x01"
                                         "bad?\x01\x84\x31\x82\x36\xFE\x51\x01\r\n" +
                                         kEnd);
    encoding_ = TextEncoding::Utf8;
    auto utf8 = Run({f}, wb);
    EXPECT_EQ(ReadAll(utf8[0].output), Header("表一") +
                                           "中文\x01€ 😀\x01"
                                           "bad?\x01\xEE\x9E\x8D\xEE\xA0\x96\x01\r\n" +
                                           kEnd);
}

TEST_F(ConvertTest, RealWorkbooksByContentWhateverTheExtension) {
    testing::XlsxLayout layout;
    layout.sharedStrings = {"共享", "s2"};
    layout.sheets.push_back(
        {"Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1"><v>3.5</v></c></row>)"
                 R"(<row r="3"><c r="B3" t="inlineStr"><is><t>in</t></is></c></row>)"});
    layout.sheets.push_back({"Blank", ""});
    const std::string xlsx = testing::BuildXlsx(layout);
    testing::BiffBook book;
    testing::BiffSheet sheet;
    sheet.name = "Biff";
    sheet.body = testing::NumberCell(0, 1, 0, 42) + testing::LabelCell(1, 0, 0, "et text");
    book.sheets.push_back(sheet);
    const std::string xls = testing::BuildXls(book);

    std::string upper = File("UP.XLSX", xlsx), et = File("w.et", xls), zipEt = File("z.et", xlsx);
    ConvertRequest request;
    request.files = {upper, et, zipEt};
    request.folder = out_;
    request.jobs = 1;
    auto done = RunWith(
        request, [] { return std::make_unique<ReaderTableBackend>(); }, nullptr);
    ASSERT_EQ(done.size(), 3u);
    const std::string fromXlsx = Header("Data") +
                                 "\xB9\xB2\xCF\xED\x01\x01"
                                 "3.5\x01\r\n" +
                                 "\x01\x01\x01\r\n" + "\x01in\x01\x01\r\n" + kEnd +
                                 Header("Blank") + kEnd;
    EXPECT_EQ(ReadAll(out_ + "/UP.XLSX.txt"), fromXlsx);
    EXPECT_EQ(ReadAll(out_ + "/w.et.txt"), Header("Biff") +
                                               "\x01"
                                               "42\x01\r\n" +
                                               "et text\x01\x01\r\n" + kEnd);
    EXPECT_EQ(ReadAll(out_ + "/z.et.txt"), fromXlsx);
    for (const auto& f : done) EXPECT_EQ(f.status, ConvertStatus::Converted);
}

TEST_F(ConvertTest, SharedStringsConvertAsTheyReadHoweverManyThereAre) {
    // More distinct shared strings than the writer keeps converted, in a scrambled order, on two
    // sheets: each cell still gets its own string's bytes.
    testing::XlsxLayout layout;
    constexpr int kStrings = 5000;
    for (int i = 0; i < kStrings; ++i) layout.sharedStrings.push_back("共享" + std::to_string(i));
    std::string expected;
    for (int sheet = 0; sheet < 2; ++sheet) {
        std::string data, lines;
        for (int r = 1; r <= 3000; ++r) {
            const int a = (r * 7919 + sheet) % kStrings, b = (r * 104729 + 3) % kStrings;
            const std::string n = std::to_string(r);
            data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(a) +
                    "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(b) +
                    "</v></c></row>";
            lines += "\xB9\xB2\xCF\xED" + std::to_string(a) + "\x01\xB9\xB2\xCF\xED" +
                     std::to_string(b) + "\x01\r\n";
        }
        const std::string name = "S" + std::to_string(sheet);
        layout.sheets.push_back({name, data});
        expected += Header(name) + lines + kEnd;
    }
    ConvertRequest request;
    request.files = {File("many.xlsx", testing::BuildXlsx(layout))};
    request.folder = out_;
    request.jobs = 1;
    auto done = RunWith(
        request, [] { return std::make_unique<ReaderTableBackend>(); }, nullptr);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, ConvertStatus::Converted);
    EXPECT_EQ(ReadAll(out_ + "/many.xlsx.txt"), expected);
}

TEST_F(ConvertTest, OneLargeRealWorkbookWithACoreToSpareWritesTheSameText) {
    // Shared strings (handed to the writing thread as they are), inline strings and numbers
    // (copied), in a sheet long enough to be written on the second thread; the .xls twin holds
    // a row's texts in three buffers of the reader (string table, labels, numbers).
    testing::XlsxLayout layout;
    layout.sharedStrings = {"共享", "other"};
    std::string data;
    testing::BiffBook book;
    book.sst = {{"共享"}, {"other"}};
    testing::BiffSheet biff;
    biff.name = "S";
    for (std::uint32_t r = 1; r <= RowHandOff::kDirectRows * 3; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) +
                "</v></c><c r=\"B" + n + "\" t=\"inlineStr\"><is><t>in " + n +
                "</t></is></c><c r=\"C" + n + "\"><v>" + n + "</v></c></row>";
        biff.body += testing::LabelSstCell(r - 1, 0, 0, r % 2) +
                     testing::LabelCell(r - 1, 1, 0, "in " + n) +
                     testing::NumberCell(r - 1, 2, 0, r);
    }
    layout.sheets = {{"S", data}};
    book.sheets.push_back(biff);
    for (const std::string& path :
         {File("one.xlsx", testing::BuildXlsx(layout)), File("one.xls", testing::BuildXls(book))}) {
        std::vector<std::string> texts;
        for (int jobs : {1, 2}) {
            ConvertRequest request;
            request.files = {path};
            request.folder = out_ + std::to_string(jobs);
            fs::create_directories(request.folder);
            request.jobs = jobs;
            auto done = RunWith(
                request, [] { return std::make_unique<ReaderTableBackend>(); }, nullptr);
            ASSERT_EQ(done.size(), 1u);
            ASSERT_EQ(done[0].status, ConvertStatus::Converted);
            texts.push_back(ReadAll(done[0].output));
        }
        EXPECT_EQ(texts[1], texts[0]) << path;
        EXPECT_NE(texts[0].find("other\x01"
                                "in 6143\x01"
                                "6143\x01\r\n"),
                  std::string::npos)
            << path;
    }
}

TEST_F(ConvertTest, OfficeFallbackMissingAndUnreadableFiles) {
    std::string byOffice = File("office.xls"), neither = File("neither.xlsx"),
                fine = File("fine.xls"), missing = dir_ + "/missing.xls";
    FakeWorkbooks tables{{fine, {FakeSheet("S", {{"ok"}})}}};
    // The office's used range starts at C5: its rows and columns are written from there.
    FakeAutomation app({{byOffice,
                         {FakeSheet("Shown", {{"1.50", ""}, {"", "2020/1/2"}}, 5, 3),
                          FakeSheet("Other", {{""}})}}});
    ConvertSummary summary;
    auto done = Run({missing, byOffice, neither, fine}, tables, &app, 1, &summary);
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].status, ConvertStatus::Missing);
    EXPECT_EQ(done[1].status, ConvertStatus::Converted);
    EXPECT_TRUE(done[1].throughOffice);
    EXPECT_EQ(done[2].status, ConvertStatus::Unreadable);
    EXPECT_EQ(done[2].output, "");
    EXPECT_EQ(done[3].status, ConvertStatus::Converted);
    EXPECT_EQ(app.opened, (std::vector<std::string>{byOffice, neither}));
    EXPECT_EQ(app.closed, 1);
    EXPECT_EQ(ReadAll(done[1].output), Header("Shown") +
                                           "1.50\x01\x01\r\n\x01"
                                           "2020/1/2\x01\r\n" +
                                           kEnd + Header("Other") + "\x01\r\n" + kEnd);
    EXPECT_EQ(Names(out_), (std::vector<std::string>{"fine.xls.txt", "office.xls.txt"}));
    EXPECT_EQ(summary.converted, 2u);
    EXPECT_EQ(summary.missing, 1u);
    EXPECT_EQ(summary.unreadable, 1u);

    // No application at all: only the office's files fail.
    done = Run({byOffice, fine}, tables, nullptr);
    EXPECT_EQ(done[0].status, ConvertStatus::Unreadable);
    EXPECT_EQ(done[1].output, out_ + "/fine.xls_1.txt");

    // The office going away halfway leaves no text file of empty cells.
    FakeAutomation lost({{byOffice, {FakeSheet("S", {{"a"}, {"b"}, {"c"}})}}});
    lost.losePath = byOffice;
    lost.loseFromRow = 2;
    done = Run({byOffice}, tables, &lost);
    EXPECT_EQ(done[0].status, ConvertStatus::Unreadable);
    EXPECT_EQ(done[0].output, "");
    EXPECT_EQ(Names(out_),
              (std::vector<std::string>{"fine.xls.txt", "fine.xls_1.txt", "office.xls.txt"}));

    // An application that does not start is tried once per run.
    FakeAutomation dead({}, false);
    done = Run({byOffice, byOffice}, tables, &dead);
    EXPECT_EQ(done[1].status, ConvertStatus::Unreadable);
}

// Reads like FakeTable, after a pause that differs from file to file, so that workers finish
// out of order.
class SlowTable final : public TableQueryBackend {
  public:
    explicit SlowTable(const FakeWorkbooks& books) : inner_(books) {}
    bool ListSheets(const std::string& path, std::vector<std::string>& names) override {
        std::this_thread::sleep_for(
            std::chrono::microseconds((std::hash<std::string>{}(path) % 7) * 300));
        return inner_.ListSheets(path, names);
    }
    SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) override {
        return inner_.RunSheetQuery(index, sink);
    }
    void CloseQuery() override { inner_.CloseQuery(); }

  private:
    FakeTable inner_;
};

TEST_F(ConvertTest, ParallelRunsTakeTheNamesOfOneWorker) {
    FakeWorkbooks tables;
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) {
        // Few names, many folders; some files twice, some missing, some only for the office.
        std::string path = File("d" + std::to_string(i) + "/n" + std::to_string(i % 4) + ".xls");
        tables[path] = {FakeSheet("S", {{std::to_string(i)}})};
        files.push_back(path);
        if (i % 5 == 0) files.push_back(path);
        if (i % 9 == 0) files.push_back(dir_ + "/gone/n1.xls");
        if (i % 11 == 0) files.push_back(File("o" + std::to_string(i) + "/n2.xls"));
    }
    FakeWorkbooks books;
    for (const auto& f : files)
        if (!tables.count(f)) books[f] = {FakeSheet("O", {{"office " + f}})};
    auto namesWith = [&](int jobs) {
        out_ = dir_ + "/out" + std::to_string(jobs);
        fs::create_directories(out_);
        FakeAutomation app(books);
        ConvertRequest request;
        request.files = files;
        request.folder = out_;
        request.jobs = jobs;
        auto done = RunWith(
            request, [&] { return std::make_unique<SlowTable>(tables); }, &app);
        std::vector<std::pair<std::string, std::string>> names;
        for (std::size_t i = 0; i < done.size(); ++i) {
            EXPECT_EQ(done[i].index, i);
            std::string content = done[i].output.empty() ? "" : ReadAll(done[i].output);
            names.emplace_back(fs::path(done[i].output).filename(), content);
        }
        return names;
    };
    auto one = namesWith(1);
    ASSERT_EQ(one.size(), files.size());
    EXPECT_EQ(one[0].first, "n0.xls.txt");
    EXPECT_EQ(one[1].first, "n0.xls_1.txt");  // the same file again
    EXPECT_EQ(namesWith(2), one);
    EXPECT_EQ(namesWith(4), one);
}

TEST_F(ConvertTest, StopBetweenFilesAndAnOutputFolderThatCannotBeWritten) {
    FakeWorkbooks tables;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(File("s" + std::to_string(i) + ".xls"));
        tables[files.back()] = {FakeSheet("S", {{"v"}})};
    }
    ConvertRequest request;
    request.files = files;
    request.folder = out_;
    request.jobs = 1;
    StopFlag stop{false};
    int started = 0;
    ConvertCallbacks callbacks;
    callbacks.status = [&](const std::string&) {
        if (++started == 3) stop = true;  // pressed during the third file
    };
    auto factory = [&] { return std::make_unique<FakeTable>(tables); };
    ConvertSummary summary = RunConversion(request, factory, nullptr, stop, callbacks);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.converted, 3u);
    EXPECT_EQ(Names(out_), (std::vector<std::string>{"s0.xls.txt", "s1.xls.txt", "s2.xls.txt"}));

    // A folder that is not there: the first output fails and the run ends with it.
    request.folder = dir_ + "/no/such/folder";
    std::vector<ConvertedFile> done;
    callbacks.status = nullptr;
    callbacks.fileDone = [&](const ConvertedFile& f) { done.push_back(f); };
    stop = false;
    summary = RunConversion(request, factory, nullptr, stop, callbacks);
    EXPECT_TRUE(summary.writeFailed);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, ConvertStatus::WriteFailed);
    EXPECT_EQ(done[0].writeError.path, request.folder + "/s0.xls.txt");
    EXPECT_FALSE(done[0].writeError.reason.empty());

    // On several workers, the files already started after it take no name.
    request.jobs = 4;
    done.clear();
    summary = RunConversion(request, factory, nullptr, stop, callbacks);
    EXPECT_TRUE(summary.writeFailed);
    ASSERT_GE(done.size(), 1u);
    EXPECT_EQ(done[0].status, ConvertStatus::WriteFailed);
    for (std::size_t i = 1; i < done.size(); ++i) EXPECT_EQ(done[i].status, ConvertStatus::Skipped);
}

// Rows handed over straight and through the thread, with the cells as they came.
class RecordingSink final : public RowSink {
  public:
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        if (row == throwAt) throw std::runtime_error("no room");
        std::string text = std::to_string(row) + ":";
        for (const auto& c : cells)
            text += std::to_string(c.column) + (c.overflows ? "!" : "=") + (c.lasting ? "~" : "") +
                    std::string(c.text) + ";";
        seen.push_back(std::move(text));
    }
    std::uint32_t throwAt = 0;
    std::vector<std::string> seen;
};

TEST(RowHandOffTest, KeepsOrderAndCellsAndReportsTheTargetsFailure) {
    const std::uint32_t rows = RowHandOff::kDirectRows * 4;
    // Texts end to end in one buffer, as a reader's row holds them (copied as one run), a far
    // one, one in a small buffer of its own (near the row's buffer in the heap, never copied
    // with it) and shared ones that outlive the call (not copied).
    const std::string big(300000, 'x');  // a row larger than a batch
    const std::vector<std::string> shared = {"s0", "s1", "s2"};
    auto feed = [&](RowHandOff& handOff) {
        std::vector<CellValue> cells;
        for (std::uint32_t r = 1; r <= rows; ++r) {
            std::string rowText;
            rowText.reserve(64);
            cells.clear();
            std::vector<std::size_t> ends;
            for (std::uint32_t c = 1; c <= r % 6; ++c) {
                rowText += std::to_string(r * c);
                ends.push_back(rowText.size());
            }
            auto alone = std::make_unique<char[]>(65);  // the size of the row's buffer
            std::memcpy(alone.get(), "alone", 5);
            for (std::uint32_t c = 1; c <= r % 6; ++c) {
                const std::size_t at = c == 1 ? 0 : ends[c - 2];
                std::string_view text = std::string_view(rowText).substr(at, ends[c - 1] - at);
                if (c == 2) text = shared[r % 3];
                if (c == 3 && r == 3003) text = big;
                if (c == 5) text = std::string_view(alone.get(), 5);
                cells.push_back({c * 2, text, c == 3, c == 2});
            }
            handOff.OnRow(r, cells);
        }
    };
    RecordingSink direct, ahead;
    {
        RowHandOff off(direct, false);
        feed(off);
        off.Finish();
    }
    {
        RowHandOff on(ahead, true);
        feed(on);
        on.Finish();
    }
    ASSERT_EQ(direct.seen.size(), rows);
    EXPECT_EQ(ahead.seen, direct.seen);

    // The target's exception comes out of Finish; the rows after it never reach the target,
    // and the reader is not held up meanwhile.
    RecordingSink failing;
    failing.throwAt = RowHandOff::kDirectRows + 500;
    RowHandOff handOff(failing, true);
    feed(handOff);
    EXPECT_THROW(handOff.Finish(), std::runtime_error);
    EXPECT_EQ(failing.seen.size(), failing.throwAt - 1);

    // A reader that fails halfway leaves the thread to the destructor.
    RecordingSink abandoned;
    {
        RowHandOff cut(abandoned, true);
        for (std::uint32_t r = 1; r <= rows; ++r) cut.OnRow(r, {});
    }
    EXPECT_LE(abandoned.seen.size(), rows);
}

TEST(ConvertOutputTest, SpoolPadsOutOfOrderRowsAndNames) {
    EXPECT_EQ(OutputFileName("a.xlsx", 0), "a.xlsx.txt");
    EXPECT_EQ(OutputFileName("a.xlsx", 2), "a.xlsx_2.txt");
    EXPECT_EQ(SheetHeaderLine("S"),
              "*-*-*-*-*-*-*-*-*-*-*-*-*-*  S  *-*-*-*-*-*-*-*-*-*-*-*-*-*\r\n");

    std::string dir = testing::MakeTempDir();
    for (std::size_t memory : {std::size_t{1}, std::size_t{1} << 20}) {
        SheetSpool spool(dir, memory);
        spool.AddRow(3, 1, "c\x01");
        spool.AddRow(2, 2, "b\x01\x01");  // out of order: kept, after row 3
        spool.AddRow(5, 1, "e\x01");
        OutputFile out;
        int suffix = 0;
        ASSERT_TRUE(out.CreateExclusive(dir, "spool", suffix));
        ASSERT_TRUE(spool.WriteTo(out, 6, 3));
        ASSERT_TRUE(out.Close());
        EXPECT_EQ(ReadAll(out.Path()),
                  "\x01\x01\x01\r\n\x01\x01\x01\r\n"
                  "c\x01\x01\x01\r\n"
                  "b\x01\x01\x01\r\n"
                  "\x01\x01\x01\r\n"
                  "e\x01\x01\x01\r\n"
                  "\x01\x01\x01\r\n");
        // Emptied for the next sheet.
        EXPECT_EQ(spool.LastRow(), 0u);
        ::unlink(out.Path().c_str());
    }
    // Nothing but the outputs was left in the folder.
    EXPECT_TRUE(Names(dir).empty());
}

}  // namespace
}  // namespace tavolix
