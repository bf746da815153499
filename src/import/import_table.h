// The import grid: rows of cell texts loaded from a sheet or a text file, cleaned in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolix {

// The texts are UTF-8 and kept valid (invalid bytes become U+FFFD when a cell is added), so a
// byte comparison is a comparison of whole characters: a match of valid UTF-8 inside valid
// UTF-8 always starts and ends on character boundaries.
//
// Cells only ever shrink after loading (the clean-ups remove text), so every cell keeps its slot
// in one buffer and a clean-up moves bytes inside the slot: no allocation per cell, and a million
// cells are cleaned in a few milliseconds.
class ImportTable {
  public:
    // Largest grid a load may make, and the most text it may hold.
    static constexpr std::size_t kMaxCells = std::size_t{1} << 24;
    static constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

    // An empty grid with `columns` data columns and no rows.
    void Reset(std::size_t columns);
    // Reserves room for `cells` cells holding `textBytes` bytes in all (a hint).
    void Reserve(std::size_t cells, std::size_t textBytes);
    // Appends the next cell, filling each row from left to right before the next. False (and
    // nothing added) when the grid would pass kMaxCells or kMaxTextBytes.
    bool AddCell(std::string_view text);

    std::size_t Columns() const { return columns_; }
    // Rows begun so far; cells of a row not filled up read as empty.
    std::size_t Rows() const {
        return columns_ == 0 ? 0 : (cells_.size() + columns_ - 1) / columns_;
    }
    std::size_t CellCount() const { return cells_.size(); }
    // 0-based row and data column; empty outside the grid.
    std::string_view Text(std::size_t row, std::size_t column) const;

    // The clean-ups: each changes a cell at most once per call (one occurrence of `t`) and
    // returns how many cells changed. An empty `t`, or one that is no valid
    // UTF-8, changes nothing.
    // StripPrefix: a cell that begins with t loses that beginning.
    std::size_t StripPrefix(std::string_view t);
    // StripSuffix: a cell that ends with t loses that end.
    std::size_t StripSuffix(std::string_view t);
    // StripInner: the first occurrence of t is removed when it neither starts at the cell's first
    // character nor ends at its last; otherwise the cell stays as it is, even if t occurs again
    // further inside.
    std::size_t StripInner(std::string_view t);

  private:
    struct Slot {
        std::uint32_t offset;
        std::uint32_t size;
    };

    std::size_t columns_ = 0;
    std::string text_;
    std::vector<Slot> cells_;
};

}  // namespace tavolix
