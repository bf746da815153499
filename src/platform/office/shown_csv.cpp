#include "platform/office/shown_csv.h"

#include <algorithm>

namespace tavolix::office {

void ShownTable::Clear() {
    texts_.clear();
    cells_.clear();
    rowStart_.clear();
}

bool ShownTable::Parse(std::string_view csv, std::size_t maxRows, std::size_t maxColumns) {
    Clear();
    texts_.reserve(csv.size());
    std::size_t pos = 0;
    const std::size_t n = csv.size();
    while (pos < n) {
        if (rowStart_.size() >= maxRows) {
            Clear();
            return false;
        }
        rowStart_.push_back(cells_.size());
        std::uint32_t column = 0;
        for (;;) {
            const std::size_t start = texts_.size();
            std::size_t quotedEnd = start;
            if (pos < n && csv[pos] == '"') {
                ++pos;
                for (;;) {
                    if (pos >= n) {  // unterminated quote
                        Clear();
                        return false;
                    }
                    const char c = csv[pos++];
                    if (c != '"') {
                        texts_ += c;
                    } else if (pos < n && csv[pos] == '"') {
                        texts_ += '"';
                        ++pos;
                    } else {
                        break;
                    }
                }
                quotedEnd = texts_.size();
            }
            // Unquoted text, or anything after a closing quote, runs to the next separator.
            while (pos < n && csv[pos] != ',' && csv[pos] != '\n') texts_ += csv[pos++];
            const bool endOfRow = pos >= n || csv[pos] == '\n';
            if (endOfRow && texts_.size() > quotedEnd && texts_.back() == '\r') texts_.pop_back();
            if (texts_.size() > start) {
                cells_.push_back(
                    {column, static_cast<std::uint32_t>(texts_.size() - start), start});
            }
            ++pos;  // the separator or line end
            if (endOfRow) break;
            if (++column >= maxColumns) {
                Clear();
                return false;
            }
        }
    }
    rowStart_.push_back(cells_.size());
    return true;
}

std::string_view ShownTable::Text(std::size_t row, std::size_t column) const {
    if (row >= RowCount()) return {};
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(rowStart_[row]);
    const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(rowStart_[row + 1]);
    const auto it = std::lower_bound(
        first, last, column, [](const Cell& cell, std::size_t c) { return cell.column < c; });
    if (it == last || it->column != column) return {};
    return std::string_view(texts_).substr(it->offset, it->size);
}

}  // namespace tavolix::office
