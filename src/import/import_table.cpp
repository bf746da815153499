/*
 * Keeps the texts of all cells back to back in one buffer, with a slot of offset and size for each
 * cell; row and column are worked out from the slot's index and the column count. AddCell repairs
 * a text before storing it, and the clean-ups rely on that when they compare bytes. They only
 * narrow slots or shift bytes inside one, so the buffer never shrinks before Reset, and removed
 * text still counts towards kMaxTextBytes.
 */
#include "import/import_table.h"

#include <cstring>

#include "platform/text_codec.h"

namespace tavolix {

namespace {

// Valid UTF-8 of `text`: each malformed or cut-short sequence becomes one U+FFFD.
std::string RepairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how long the sequence should be; 0 marks a byte that cannot start
        // one.
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        if (len > 0 && i + len <= text.size() && IsValidUtf8(text.substr(i, len))) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        // A sequence cut short gives one replacement for all of its bytes.
        std::size_t taken = 1;
        // For E4 BD 41 the scan takes two bytes and stops at 41, giving one U+FFFD and then "A".
        // For C0 80 it takes both, which is the full length, so only C0 is replaced here and 80
        // gets its own U+FFFD in the next round.
        while (len > 1 && taken < len && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80)
            ++taken;
        if (taken == len) taken = 1;  // complete but malformed: only its first byte is bad
        AppendCodePointAsUtf8(0xFFFD, out);
        i += taken;
    }
    return out;
}

// A text that is empty, or that is no valid UTF-8 and so could only match part of a character,
// removes nothing.
bool Usable(std::string_view t) { return !t.empty() && IsValidUtf8(t); }

}  // namespace

void ImportTable::Reset(std::size_t columns) {
    columns_ = columns;
    text_.clear();
    text_.shrink_to_fit();
    cells_.clear();
    cells_.shrink_to_fit();
}

void ImportTable::Reserve(std::size_t cells, std::size_t textBytes) {
    if (cells > kMaxCells) cells = kMaxCells;
    if (textBytes > kMaxTextBytes) textBytes = kMaxTextBytes;
    cells_.reserve(cells);
    text_.reserve(textBytes);
}

bool ImportTable::AddCell(std::string_view text) {
    if (columns_ == 0 || cells_.size() >= kMaxCells) return false;
    std::string repaired;
    if (!IsValidUtf8(text)) {
        repaired = RepairUtf8(text);
        text = repaired;
    }
    // Measured after the repair, because a U+FFFD takes three bytes where one bad byte stood. The
    // limit of 2^30 also keeps every offset and size within 32 bits.
    if (text.size() > kMaxTextBytes - text_.size()) return false;
    // The slot is made before the append, while text_.size() is still the new cell's start: with 5
    // bytes stored, "abc" gets offset 5 and size 3.
    cells_.push_back(
        {static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())});
    text_.append(text);
    return true;
}

std::string_view ImportTable::Text(std::size_t row, std::size_t column) const {
    // Without this test a column too far right would read the next row: in a grid of 3 columns,
    // row 0 column 3 has index 3, the first cell of row 1.
    if (column >= columns_) return {};
    const std::size_t index = row * columns_ + column;
    if (row >= Rows() || index >= cells_.size()) return {};
    const Slot& slot = cells_[index];
    return std::string_view(text_.data() + slot.offset, slot.size);
}

std::size_t ImportTable::StripPrefix(std::string_view t) {
    if (!Usable(t)) return 0;
    std::size_t changed = 0;
    const char* base = text_.data();
    for (Slot& slot : cells_) {
        if (slot.size >= t.size() && std::memcmp(base + slot.offset, t.data(), t.size()) == 0) {
            // Only the slot moves: "No.123" at offset 10 without "No." becomes offset 13, size 3.
            // A cell equal to t becomes empty but keeps its slot, so no other cell changes place.
            slot.offset += static_cast<std::uint32_t>(t.size());
            slot.size -= static_cast<std::uint32_t>(t.size());
            ++changed;
        }
    }
    return changed;
}

std::size_t ImportTable::StripSuffix(std::string_view t) {
    if (!Usable(t)) return 0;
    std::size_t changed = 0;
    const char* base = text_.data();
    for (Slot& slot : cells_) {
        // The size test keeps the comparison from starting before the cell, in its neighbour's
        // bytes.
        if (slot.size >= t.size() &&
            std::memcmp(base + slot.offset + slot.size - t.size(), t.data(), t.size()) == 0) {
            slot.size -= static_cast<std::uint32_t>(t.size());
            ++changed;
        }
    }
    return changed;
}

std::size_t ImportTable::StripInner(std::string_view t) {
    if (!Usable(t)) return 0;
    std::size_t changed = 0;
    char* base = text_.data();
    for (Slot& slot : cells_) {
        // The occurrence must leave a character on each side, so the cell is longer than t.
        if (slot.size <= t.size() + 1) continue;
        const std::string_view cell(base + slot.offset, slot.size);
        const std::size_t at = cell.find(t);
        if (at == std::string_view::npos || at == 0 || at + t.size() == cell.size()) continue;
        char* first = base + slot.offset + at;
        // Closes the gap by moving the rest of this cell left: "a-b-c" without "-" becomes "ab-c".
        // The ranges may overlap, hence memmove, and the length stops at the cell's end so the
        // next cell is untouched.
        std::memmove(first, first + t.size(), cell.size() - at - t.size());
        slot.size -= static_cast<std::uint32_t>(t.size());
        ++changed;
    }
    return changed;
}

}  // namespace tavolix
