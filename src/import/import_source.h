// Loading the import grid: a text file line by line, or the current sheet of a workbook through the
// automation back end or the in-process workbook reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "import/import_table.h"
#include "search/backend.h"

namespace tavolix {

enum class ImportLoadError {
    None,
    Unreadable,  // a text file that cannot be read
    OpenFailed,  // a workbook that does not open
    NoOffice,    // no office could be started for a workbook
    TooLarge,    // more cells or text than the grid takes
};

// Largest text file read for an import.
inline constexpr std::int64_t kMaxImportTextFileBytes = std::int64_t{256} << 20;

// A path read as a text file: it ends in ".txt" exactly (LIST.TXT is opened as a workbook).
bool IsTextSource(std::string_view path);

// Lines of the file up to the first empty one, one cell each in one data column. The file is
// UTF-8 when it is valid UTF-8 (a BOM dropped), GB18030 otherwise; a CR before a line's LF is
// dropped. On failure `table` is left with one column and no rows.
ImportLoadError LoadTextSource(const std::string& path, ImportTable& table);

// Where a sheet's block came from: the sheet's used area (1-based), read into the grid by position.
struct SheetBlock {
    int sheet = 0;
    std::int64_t firstRow = 1;
    std::int64_t firstColumn = 1;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
};

// The used area of the sheet the workbook shows first after opening, as the office shows its
// texts, read in one block from the area's first cell. Starts the office when it is not running;
// the workbook is closed again before returning. `table` changes only on success.
ImportLoadError LoadSheetSource(AutomationBackend& office, const std::string& path,
                                ImportTable& table, SheetBlock* block = nullptr);

// The same through the in-process workbook reader: the first worksheet, from its first to its
// last row and column that hold a cell. `table` changes only on success.
ImportLoadError LoadSheetWithReader(const std::string& path, ImportTable& table,
                                    SheetBlock* block = nullptr);

}  // namespace tavolix
