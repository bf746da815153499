// Which cells of the import grid become search terms, and how they are appended to a search box.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_table.h"

namespace tavolix {

// Refusal of a clean-up whose text is empty.
inline constexpr const char* kEmptyCleanUpMessage = "请输入要搜索的内容";

// Shown when a sheet or text file holds more than the grid takes (ImportTable::kMaxCells cells or
// kMaxTextBytes bytes).
inline constexpr const char* kImportTooLargeMessage = "文件内容过多,无法导入";

// The non-empty cells of data column `letters` (A, B, … AA …, as the column box lists them) from
// the second grid row to the last: the first row is a heading. Null when the letters name no data
// column of the grid.
std::optional<std::vector<std::string_view>> ColumnTerms(const ImportTable& table,
                                                         std::string_view letters);
// The non-empty cells of grid row `number` (a decimal text, 1 = the top row), left to right.
// Null when the text names no grid row.
std::optional<std::vector<std::string_view>> RowTerms(const ImportTable& table,
                                                      std::string_view number);
// Every non-empty cell, row by row from the top, left to right within a row.
std::vector<std::string_view> AllTerms(const ImportTable& table);

// What the append rule adds to a search box holding `box`: one separator first when the box is
// not empty and does not end with one, then each term followed by a separator.
std::string AppendedText(std::string_view box, const std::vector<std::string_view>& terms);

// The three imports: the text to append to `box`; empty when the choice names nothing.
std::string ImportColumn(const ImportTable& table, std::string_view letters, std::string_view box);
std::string ImportRow(const ImportTable& table, std::string_view number, std::string_view box);
std::string ImportAll(const ImportTable& table, std::string_view box);

}  // namespace tavolix
