// Term import without windows: the grid's texts and limits, the loaders and the names a choice
// accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "import/import_rules.h"
#include "import/import_source.h"
#include "search/model.h"
#include "support/fakes.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

// Builds a copy by calling Text() on each position, so one comparison covers the size of the grid
// as well as its contents. A cell never added in a begun row shows up as "".
std::vector<std::vector<std::string>> Texts(const ImportTable& table) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t r = 0; r < table.Rows(); ++r) {
        out.emplace_back();
        for (std::size_t c = 0; c < table.Columns(); ++c) out.back().emplace_back(table.Text(r, c));
    }
    return out;
}

TEST(ImportTable, CellsAreKeptAsValidUtf8AndCleanedByWholeCharacters) {
    ImportTable table;
    // Two columns: cells fill a row from left to right, so the third AddCell below opens the
    // second row.
    table.Reset(2);
    ASSERT_TRUE(table.AddCell("编号12"));
    ASSERT_TRUE(
        table.AddCell("a\xFF"
                      "b\xE7\xBC"));  // a stray byte and a cut character
    // The row counts as soon as its first cell is added; its second cell then reads as "".
    ASSERT_TRUE(table.AddCell("x"));  // a row begun but not filled up
    EXPECT_EQ(Texts(table),
              (std::vector<std::vector<std::string>>{{"编号12", "a\uFFFDb\uFFFD"}, {"x", ""}}));
    // Row 5 and column 2 both lie outside this 2 x 2 grid. Reading there gives an empty text, not
    // a failure.
    EXPECT_EQ(table.Text(5, 0), "");
    EXPECT_EQ(table.Text(0, 2), "");
    // Half of 编 (E7 BC 96) is no text to strip: it names no whole character.
    for (const std::string t : {"", "\xE7\xBC", "\xE7"}) {
        // Compared byte by byte, E7 BC would match the start of "编号12" and leave a lone 96 behind,
        // which is no longer valid UTF-8. A count of 0 means that no cell was touched.
        EXPECT_EQ(table.StripPrefix(t), 0u);
        EXPECT_EQ(table.StripInner(t), 0u);
        EXPECT_EQ(table.StripSuffix(t), 0u);
    }
    EXPECT_EQ(table.StripPrefix("编"), 1u);
    EXPECT_EQ(table.Text(0, 0), "号12");
    EXPECT_EQ(table.StripInner("\uFFFD"), 1u);
    EXPECT_EQ(table.Text(0, 1), "ab\uFFFD");
}

TEST(ImportRules, OnlyExactColumnLettersAndRowNumbersNameSomething) {
    ImportTable table;
    table.Reset(28);
    // Two full rows of 28: c0 to c27, then c28 to c55. Columns run from A to AB, so AC is the
    // first name past the edge.
    for (int i = 0; i < 2 * 28; ++i) ASSERT_TRUE(table.AddCell("c" + std::to_string(i)));
    const std::vector<std::pair<std::string, bool>> columns = {
        {"A", true}, {"AB", true},  {"AC", false}, {"a", false},
        {"", false}, {" A", false}, {"A1", false}};
    for (const auto& [letters, names] : columns)
        EXPECT_EQ(ColumnTerms(table, letters).has_value(), names) << letters;
    // AB is column index 27, which holds c27 and c55. Only c55 is returned: a column's terms leave
    // out the first row.
    EXPECT_EQ(*ColumnTerms(table, "AB"), std::vector<std::string_view>{"c55"});
    // Row numbers count from 1 and must be digits throughout. A leading zero is accepted, so "02"
    // names row 2; "3" is past the end, and the twenty-digit number does not fit in 64 bits, so it
    // must be refused and not wrap round to some row.
    const std::vector<std::pair<std::string, bool>> rows = {{"1", true},
                                                            {"2", true},
                                                            {"02", true},
                                                            {"3", false},
                                                            {"0", false},
                                                            {"", false},
                                                            {"1.0", false},
                                                            {"-1", false},
                                                            {" 1", false},
                                                            {"x", false},
                                                            {"99999999999999999999", false}};
    for (const auto& [number, names] : rows)
        EXPECT_EQ(RowTerms(table, number).has_value(), names) << number;
    EXPECT_EQ(ImportRow(table, "3", "ab"), "");
    // Column A holds c0 and c28, and c0 is left out as part of the first row. The one remaining
    // term has a separator on both sides.
    EXPECT_EQ(ImportColumn(table, "A", "ab"), std::string{TermSeparator} + "c28" + TermSeparator);
}

TEST(ImportSource, TextFilesThatCannotBeReadLeaveOneEmptyColumn) {
    const std::string dir = MakeTempDir();
    ::mkdir((dir + "/folder.txt").c_str(), 0700);
    WriteBytes(dir + "/bom.txt",
               "\xEF\xBB\xBF"
               "a\xFF\r\nb\n");  // a BOM, yet not UTF-8 throughout
    ImportTable table;
    // Starting from three columns shows that the loader sets the width itself, even when it then
    // fails. Sheet loads differ: their failures leave the grid as it was.
    table.Reset(3);
    EXPECT_EQ(LoadTextSource(dir + "/folder.txt", table), ImportLoadError::Unreadable);
    EXPECT_EQ(table.Columns(), 1u);
    EXPECT_EQ(table.Rows(), 0u);
    EXPECT_EQ(LoadTextSource(dir + "/none.txt", table), ImportLoadError::Unreadable);
    EXPECT_EQ(LoadTextSource(dir + "/bom.txt", table), ImportLoadError::None);
    // The line break after "b" ends the second line and does not begin a third, empty row.
    EXPECT_EQ(table.Rows(), 2u);
    EXPECT_EQ(table.Text(1, 0), "b");
    EXPECT_TRUE(IsTextSource("a.txt"));
    // The ending must be exactly ".txt": it is case-sensitive, needs its dot and has to come last.
    for (const char* path : {"A.TXT", "a.txt.xls", "txt", "a.Txt"})
        EXPECT_FALSE(IsTextSource(path));
}

TEST(ImportSource, Utf16TextFilesInEitherByteOrder) {
    const std::string dir = MakeTempDir();
    // "ID1", CR LF, "编号" and a character beyond the BMP (U+20BB7), then an odd last byte.
    const std::string le = std::string(
                               "I\0D\0"
                               "1\0\r\0\n\0\x16\x7F\xF7\x53\x42\xD8\xB7\xDF",
                               18) +
                           "x";
    // Drops the odd "x", leaving 18 bytes, so that the swap below always has a whole pair to work
    // on.
    std::string be = le.substr(0, 18);
    // Bytes are swapped within each 16-bit unit, and the units keep their order. The surrogates
    // D842 DFB7 therefore still come high half first and give U+20BB7 in both files.
    for (std::size_t i = 0; i < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    WriteBytes(dir + "/le.txt", "\xFF\xFE" + le);
    WriteBytes(dir + "/be.txt", "\xFE\xFF" + be);
    for (const char* name : {"/le.txt", "/be.txt"}) {
        ImportTable table;
        table.Reset(3);
        ASSERT_EQ(LoadTextSource(dir + name, table), ImportLoadError::None) << name;
        ASSERT_EQ(table.Rows(), 2u) << name;
        EXPECT_EQ(table.Text(0, 0), "ID1");
        // The exact match also shows that the odd last byte in le.txt adds nothing to the text.
        EXPECT_EQ(table.Text(1, 0), "编号\U00020BB7");
    }
}

// A back end that answers only cell by cell, as one without a bulk read does.
class CellByCell final : public AutomationBackend {
  public:
    // Keeps a reference only, so the inner fake must outlive this object. Calls are passed on to
    // it, and its counters therefore include what is read through here.
    explicit CellByCell(FakeAutomation& inner) : inner_(inner) {}
    bool StartApplication() override { return inner_.StartApplication(); }
    bool IsApplicationStarted() override { return inner_.IsApplicationStarted(); }
    bool BindWorkbook() override { return inner_.BindWorkbook(); }
    bool OpenWorkbook(const std::string& path) override { return inner_.OpenWorkbook(path); }
    int SheetCount() override { return inner_.SheetCount(); }
    void SelectSheet(int n) override { inner_.SelectSheet(n); }
    std::string SheetName() override { return inner_.SheetName(); }
    UsedRange ReadUsedRange() override { return inner_.ReadUsedRange(); }
    // Column comes first here, the reverse of ImportTable::Text(row, column).
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_.CellText(column, row);
    }
    void CloseWorkbook() override { inner_.CloseWorkbook(); }
    bool ShowCell(int sheet, const std::string& range) override {
        return inner_.ShowCell(sheet, range);
    }
    void QuitApplication() override { inner_.QuitApplication(); }

  private:
    FakeAutomation& inner_;
};

TEST(ImportSource, SheetsLoadTheirUsedAreaOrFailWithTheGridUnchanged) {
    FakeWorkbooks books;
    // The last two numbers place the area's top left cell at sheet row 3, column 2.
    books["/b.xlsx"] = {FakeSheet("S", {{"a", ""}, {"", "d"}}, 3, 2)};
    // A used area of 20,000 × 1,000 cells: more than the grid takes.
    books["/huge.xlsx"] = {FakeSheet("S", {{"a"}}, 1, 1)};
    books["/huge.xlsx"][0].rows.resize(20000);
    // Widening the last row alone is enough to stretch the area to 20 million cells; the other
    // rows stay as short as they were.
    books["/huge.xlsx"][0].rows.back().resize(1000);

    FakeAutomation office(books);
    ImportTable table;
    table.Reset(1);
    ASSERT_TRUE(table.AddCell("before"));
    EXPECT_EQ(LoadSheetSource(office, "/b.xlsx", table), ImportLoadError::None);  // starts it
    EXPECT_EQ(Texts(table), (std::vector<std::vector<std::string>>{{"a", ""}, {"", "d"}}));
    // Without a bulk read the same texts come cell by cell.
    CellByCell slow(office);
    ImportTable again;
    SheetBlock block;
    EXPECT_EQ(LoadSheetSource(slow, "/b.xlsx", again, &block), ImportLoadError::None);
    EXPECT_EQ(Texts(again), Texts(table));
    // The counter belongs to the shared fake and covers both loads. Four reads are the 2 x 2 cells
    // of the slow load, so the first load made no single-cell reads.
    EXPECT_EQ(office.cellReads, 4);
    EXPECT_EQ(block.firstRow, 3);
    EXPECT_EQ(block.firstColumn, 2);

    const int closed = office.closed;
    EXPECT_EQ(LoadSheetSource(office, "/huge.xlsx", table), ImportLoadError::TooLarge);
    // A workbook refused for its size has already been opened, so it must still be closed, and
    // just once.
    EXPECT_EQ(office.closed, closed + 1);
    EXPECT_EQ(LoadSheetSource(office, "/none.xlsx", table), ImportLoadError::OpenFailed);
    office.losePath = "/b.xlsx";  // the office goes away at the area's second row
    // The area begins at sheet row 3, so row 4 is its second row. The first row can be read by
    // then, yet none of a half-read area may reach the table.
    office.loseFromRow = 4;
    EXPECT_EQ(LoadSheetSource(office, "/b.xlsx", table), ImportLoadError::OpenFailed);
    // With false the fake has no office to start. The result is NoOffice although the path is
    // among the books.
    FakeAutomation none(books, false);
    EXPECT_EQ(LoadSheetSource(none, "/b.xlsx", table), ImportLoadError::NoOffice);
    // "d" comes from the first load and has outlasted the four failed ones since.
    EXPECT_EQ(table.Text(1, 1), "d");
}

TEST(ImportSource, TheWorkbookReaderGivesTheFirstSheetFromItsFirstFilledCell) {
    const std::string dir = MakeTempDir();
    XlsxLayout layout;
    layout.sheets.push_back(XlsxSheet{
        "IDs",
        "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>编号</t></is></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>3.5</v></c><c r=\"D4\" t=\"inlineStr\"><is><t>x</t></is></c>"
        "</row>"});
    layout.sheets.push_back(XlsxSheet{"Other", "<row r=\"1\"><c r=\"A1\"><v>9</v></c></row>"});
    // The second sheet is the active one, so finding the cells of "IDs" below shows that sheet
    // order decides and not the active tab.
    layout.activeTab = 1;
    WriteBytes(dir + "/ids.xlsx", BuildXlsx(layout));
    WriteBytes(dir + "/junk.xlsx", "not a workbook");
    ImportTable table;
    SheetBlock block;
    ASSERT_EQ(LoadSheetWithReader(dir + "/ids.xlsx", table, &block), ImportLoadError::None);
    // The filled cells C2, B4 and D4 span rows 2 to 4 and columns B to D, hence a 3 x 3 grid. Row
    // 3 is absent from the sheet's XML but still takes its place as an empty row, which keeps grid
    // rows in step with sheet rows.
    EXPECT_EQ(Texts(table), (std::vector<std::vector<std::string>>{
                                {"", "编号", ""}, {"", "", ""}, {"3.5", "", "x"}}));
    EXPECT_EQ(block.firstRow, 2);
    // Column 2 comes from B4, although the topmost filled cell is in column C: the left edge is
    // taken over all rows.
    EXPECT_EQ(block.firstColumn, 2);
    EXPECT_EQ(LoadSheetWithReader(dir + "/junk.xlsx", table), ImportLoadError::OpenFailed);
    EXPECT_EQ(table.Rows(), 3u);
}

}  // namespace
}  // namespace tavolix
