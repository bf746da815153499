/*
 * Fills an ImportTable from one of three places: a text file, the automation back end, or the
 * in-process workbook reader. The grid takes cells in order only, so each loader turns its source
 * into a run of AddCell calls, left to right and row by row, with an empty cell for every gap. The
 * text loader writes straight into the caller's table, which it clears first. The two sheet
 * loaders build a local table and move it out at the end, so their failures leave the caller's
 * grid alone.
 */
#include "import/import_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/text_codec.h"
#include "platform/workbook_reader.h"

namespace tavolix {

namespace {

// The size is checked twice: from stat before anything is allocated, and from the bytes really
// read, because the file may change between the two.
bool ReadWholeFile(const std::string& path, std::string& bytes, ImportLoadError& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ImportLoadError::Unreadable;
        return false;
    }
    if (st.st_size > kMaxImportTextFileBytes) {
        error = ImportLoadError::TooLarge;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = ImportLoadError::Unreadable;
        return false;
    }
    // Read up to one byte past the size seen, so a file that grew meanwhile is still bounded.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    // Asking for one byte more than the expected size normally runs into the end of the file,
    // which sets the fail and eof bits. That is no error here, so only bad() is tested and
    // gcount() gives the true length.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        error = ImportLoadError::Unreadable;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::int64_t>(bytes.size()) > kMaxImportTextFileBytes) {
        error = ImportLoadError::TooLarge;
        return false;
    }
    return true;
}

// Non-empty cells as the workbook reader streams them, kept until the sheet's extent is known.
class CellCollector final : public RowSink {
  public:
    struct Cell {
        std::uint32_t row;
        std::uint32_t column;
        std::size_t offset;
        std::size_t size;
    };

    // Each cell is kept as an offset into the shared text and not as a pointer, since text_ may
    // move when it grows.
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        for (const CellValue& cell : cells) {
            // Rows and columns count from 1, so a 0 means no place in the grid.
            if (cell.text.empty() || cell.column == 0 || row == 0) continue;
            // text_ never grows past kMaxTextBytes, so the subtraction cannot wrap.
            if (cells_.size() >= ImportTable::kMaxCells ||
                cell.text.size() > ImportTable::kMaxTextBytes - text_.size()) {
                // The flag is never cleared. Rows delivered after it may still add cells, so the
                // collection has gaps and must not be used once TooLarge() is true.
                tooLarge_ = true;
                return;
            }
            cells_.push_back({row, cell.column, text_.size(), cell.text.size()});
            text_.append(cell.text);
        }
    }

    bool TooLarge() const { return tooLarge_; }
    std::vector<Cell>& Cells() { return cells_; }
    // The view points into text_ and holds only until the next OnRow call that stores a cell.
    std::string_view Text(const Cell& cell) const {
        return std::string_view(text_).substr(cell.offset, cell.size);
    }

  private:
    std::vector<Cell> cells_;
    std::string text_;
    bool tooLarge_ = false;
};

}  // namespace

bool IsTextSource(std::string_view path) {
    // The length test comes first because size() - 4 would wrap for a shorter path.
    return path.size() >= 4 && path.substr(path.size() - 4) == ".txt";
}

ImportLoadError LoadTextSource(const std::string& path, ImportTable& table) {
    // Resetting before the read gives every failure below the promised state of one column and no
    // rows.
    table.Reset(1);
    std::string bytes;
    ImportLoadError error = ImportLoadError::None;
    if (!ReadWholeFile(path, bytes, error)) return error;
    const std::string text = DecodeTextFile(bytes);
    // The raw bytes are released before the grid is filled, so that they do not sit in memory
    // beside the decoded text and the grid's own copy.
    bytes.clear();
    bytes.shrink_to_fit();
    std::size_t lines = 0;
    // The last line may have no LF, hence the one extra cell reserved below. The count is only an
    // upper bound, as loading can stop at an empty line.
    for (char c : text) lines += c == '\n';
    table.Reserve(lines + 1, text.size());
    std::size_t pos = 0;
    // For "a\r\nb\n\nc" the cells are "a" and "b"; the third line is empty and ends the load, so
    // "c" is not read. A line holding only a CR counts as empty too.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (!table.AddCell(line)) {
            table.Reset(1);
            return ImportLoadError::TooLarge;
        }
        pos = end + 1;
    }
    return ImportLoadError::None;
}

ImportLoadError LoadSheetSource(AutomationBackend& office, const std::string& path,
                                ImportTable& table, SheetBlock* block) {
    if (!office.IsApplicationStarted() && !office.StartApplication()) {
        return ImportLoadError::NoOffice;
    }
    if (!office.OpenWorkbook(path)) return ImportLoadError::OpenFailed;
    SheetBlock b;
    b.sheet = office.ActiveSheet();
    if (b.sheet < 1) b.sheet = 1;
    office.SelectSheet(b.sheet);
    const UsedRange used = office.ReadUsedRange();
    // An area the office cannot describe is read as its single first cell.
    b.firstRow = std::max<std::int64_t>(used.firstRow, 1);
    b.firstColumn = std::max<std::int64_t>(used.firstColumn, 1);
    // A used area from row 3 to row 7 gives 5 rows. An end before the start gives zero or less and
    // is raised to 1.
    b.rows = std::max<std::int64_t>(used.lastRow - b.firstRow + 1, 1);
    b.columns = std::max<std::int64_t>(used.lastColumn - b.firstColumn + 1, 1);
    // Each side is tested alone before the product: with both at most 2^24 the product is at most
    // 2^48 and cannot overflow.
    if (b.rows > static_cast<std::int64_t>(ImportTable::kMaxCells) ||
        b.columns > static_cast<std::int64_t>(ImportTable::kMaxCells) ||
        b.rows * b.columns > static_cast<std::int64_t>(ImportTable::kMaxCells)) {
        office.CloseWorkbook();
        return ImportLoadError::TooLarge;
    }
    const auto wanted = static_cast<std::size_t>(b.rows * b.columns);
    ImportTable loaded;
    loaded.Reset(static_cast<std::size_t>(b.columns));
    loaded.Reserve(wanted, 0);
    bool fits = true;
    office.ReadBlock(b.firstColumn, b.firstRow, b.columns, b.rows, [&](std::string_view text) {
        // Cells are placed by arrival order alone. After one refusal nothing more is added,
        // because a later, shorter text would otherwise slide into the refused cell's place. Texts
        // beyond the wanted count are ignored.
        if (fits && loaded.CellCount() < wanted) fits = loaded.AddCell(text);
    });
    // Its texts since are empty, not the sheet's: the grid stays as it was.
    const bool lost = office.WorkbookLost();
    office.CloseWorkbook();
    if (lost) return ImportLoadError::OpenFailed;
    if (!fits) return ImportLoadError::TooLarge;
    // A back end that answered fewer cells leaves the rest empty; the grid keeps its size.
    while (loaded.CellCount() < wanted) loaded.AddCell({});
    table = std::move(loaded);
    if (block) *block = b;
    return ImportLoadError::None;
}

ImportLoadError LoadSheetWithReader(const std::string& path, ImportTable& table,
                                    SheetBlock* block) {
    OpenResult opened = OpenWorkbookFile(path);
    if (!opened.reader || opened.reader->SheetNames().empty()) return ImportLoadError::OpenFailed;
    CellCollector collector;
    // A sheet read only in part gives what was read, as a search does.
    opened.reader->ReadSheet(0, collector);
    // Tested before the cells are used, since a collection that hit a limit lacks some of them.
    if (collector.TooLarge()) return ImportLoadError::TooLarge;
    auto& cells = collector.Cells();
    // The walk below needs row-then-column order. The sort is stable so that cells given for the
    // same place keep the order in which they were read.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    SheetBlock b;
    b.sheet = 1;
    // A sheet without cells becomes a 1 by 1 block at row 1, column 1, and the grid gets one empty
    // cell.
    b.rows = b.columns = 1;
    if (!cells.empty()) {
        std::uint32_t firstColumn = cells.front().column, lastColumn = firstColumn;
        // After the sort the first and last cells give the row range, but the column range needs a
        // look at every cell. Cells in rows 2 to 5 and columns 3 to 4 give a block of 4 rows by 2
        // columns starting at row 2, column 3.
        for (const auto& cell : cells) {
            firstColumn = std::min(firstColumn, cell.column);
            lastColumn = std::max(lastColumn, cell.column);
        }
        b.firstRow = cells.front().row;
        b.firstColumn = firstColumn;
        b.rows = std::int64_t{cells.back().row} - b.firstRow + 1;
        b.columns = std::int64_t{lastColumn} - firstColumn + 1;
    }
    if (b.rows * b.columns > static_cast<std::int64_t>(ImportTable::kMaxCells)) {
        return ImportLoadError::TooLarge;
    }
    ImportTable loaded;
    loaded.Reset(static_cast<std::size_t>(b.columns));
    loaded.Reserve(static_cast<std::size_t>(b.rows * b.columns), 0);
    // The block is walked in the same order as the sorted cells, so this iterator only moves
    // forward and one pass is enough.
    auto next = cells.begin();
    for (std::int64_t r = b.firstRow; r < b.firstRow + b.rows; ++r) {
        for (std::int64_t c = b.firstColumn; c < b.firstColumn + b.columns; ++c) {
            std::string_view text;
            // Cells of one place given twice by a damaged file: the first counts.
            while (next != cells.end() && (next->row < r || (next->row == r && next->column < c)))
                ++next;
            if (next != cells.end() && next->row == r && next->column == c) {
                text = collector.Text(*next);
            }
            // The cell count and the collected text are within the limits already. A refusal can
            // still come from invalid UTF-8, which grows when its bytes are replaced by U+FFFD.
            if (!loaded.AddCell(text)) return ImportLoadError::TooLarge;
        }
    }
    table = std::move(loaded);
    if (block) *block = b;
    return ImportLoadError::None;
}

}  // namespace tavolix
