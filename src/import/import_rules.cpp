#include "import/import_rules.h"

#include "search/model.h"

namespace tavolix {

namespace {

// 1-based column of `letters` when they are exactly what ColumnLetters gives for it (upper-case
// A to Z, no leading or other characters); 0 otherwise.
std::size_t ColumnNumber(std::string_view letters) {
    if (letters.empty() || letters.size() > 7) return 0;
    std::size_t n = 0;
    for (char c : letters) {
        if (c < 'A' || c > 'Z') return 0;
        n = n * 26 + static_cast<std::size_t>(c - 'A' + 1);
    }
    return n;
}

// A whole number written in decimal digits only; 0 when it is not one or is too large.
std::size_t RowNumber(std::string_view text) {
    if (text.empty() || text.size() > 12) return 0;
    std::size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

}  // namespace

std::optional<std::vector<std::string_view>> ColumnTerms(const ImportTable& table,
                                                         std::string_view letters) {
    const std::size_t column = ColumnNumber(letters);
    if (column == 0 || column > table.Columns()) return std::nullopt;
    std::vector<std::string_view> terms;
    for (std::size_t row = 1; row < table.Rows(); ++row) {
        const std::string_view text = table.Text(row, column - 1);
        if (!text.empty()) terms.push_back(text);
    }
    return terms;
}

std::optional<std::vector<std::string_view>> RowTerms(const ImportTable& table,
                                                      std::string_view number) {
    const std::size_t row = RowNumber(number);
    if (row == 0 || row > table.Rows()) return std::nullopt;
    std::vector<std::string_view> terms;
    for (std::size_t column = 0; column < table.Columns(); ++column) {
        const std::string_view text = table.Text(row - 1, column);
        if (!text.empty()) terms.push_back(text);
    }
    return terms;
}

std::vector<std::string_view> AllTerms(const ImportTable& table) {
    std::vector<std::string_view> terms;
    for (std::size_t row = 0; row < table.Rows(); ++row) {
        for (std::size_t column = 0; column < table.Columns(); ++column) {
            const std::string_view text = table.Text(row, column);
            if (!text.empty()) terms.push_back(text);
        }
    }
    return terms;
}

std::string AppendedText(std::string_view box, const std::vector<std::string_view>& terms) {
    std::string out;
    std::size_t size = 1;
    for (std::string_view term : terms) size += term.size() + 1;
    out.reserve(size);
    if (!box.empty() && box.back() != TermSeparator) out += TermSeparator;
    for (std::string_view term : terms) {
        out += term;
        out += TermSeparator;
    }
    return out;
}

std::string ImportColumn(const ImportTable& table, std::string_view letters, std::string_view box) {
    const auto terms = ColumnTerms(table, letters);
    return terms ? AppendedText(box, *terms) : std::string();
}

std::string ImportRow(const ImportTable& table, std::string_view number, std::string_view box) {
    const auto terms = RowTerms(table, number);
    return terms ? AppendedText(box, *terms) : std::string();
}

std::string ImportAll(const ImportTable& table, std::string_view box) {
    return AppendedText(box, AllTerms(table));
}

}  // namespace tavolix
