// The texts of a worksheet as Calc shows them, taken from one CSV export of the sheet ("as
// shown", UTF-8, comma, double quote), instead of one office call per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolix::office {

class ShownTable {
  public:
    // Parses Calc's CSV export. False (and an empty table) when the text is not such an export
    // or holds more than `maxRows` rows or `maxColumns` columns.
    bool Parse(std::string_view csv, std::size_t maxRows, std::size_t maxColumns);
    // Text of the cell at 0-based row and column; empty outside the exported area.
    std::string_view Text(std::size_t row, std::size_t column) const;
    std::size_t RowCount() const { return rowStart_.empty() ? 0 : rowStart_.size() - 1; }
    void Clear();

  private:
    struct Cell {
        std::uint32_t column;
        std::uint32_t size;
        std::size_t offset;
    };
    // Only non-empty cells are kept: an export from A1 is mostly separators.
    std::string texts_;
    std::vector<Cell> cells_;
    std::vector<std::size_t> rowStart_;  // first cell of each row in cells_, plus the end
};

}  // namespace tavolix::office
