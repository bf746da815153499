/*
 * Turns search text into terms, folds case, and builds and numbers the result rows. Search text is
 * folded as a whole and then split, and FoldCaseInto also serves cell texts, so both sides can be
 * compared byte for byte. FoundTermsOf and NotFoundList split the unfolded text again to report
 * terms in their given spelling. Rows enter a ResultList without a number, so RenumberResults has
 * to run after the last append.
 */
#include "search/model.h"

#include <ostream>
#include <string_view>
#include <unordered_set>

namespace tavolix {

TermList SplitContent(std::string_view text) {
    TermList terms;
    std::size_t start = 0;
    // The bound includes text.size() so that the last piece is handled by the same code. Empty
    // pieces are dropped and repeats kept: a, two separators and b give two terms, and empty text
    // gives none.
    while (start <= text.size()) {
        std::size_t end = text.find(TermSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) terms.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return terms;
}

namespace {

// Simple lower-case mapping of one code point; the blocks users meet in spreadsheets.
char32_t LowerOf(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // This and 0x178 must precede the parity rules, which would send them to 0x131 and 0x179.
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // Upper case is odd in these two runs (0x139 to 0x13A), but even in the rest of the block
        // (0x100 to 0x101).
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        // These have no upper/lower neighbour; 0x138, being even, would otherwise become 0x139.
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c & 1) ? c : c + 1;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    // Accented Greek capitals lie at irregular distances from their small letters, so the offset
    // of 32 does not serve them.
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x4FF) {
        // Paired blocks of extended Cyrillic: upper case at even code points.
        if (c == 0x4C0) return 0x4CF;
        // Here the parity is reversed: 0x4C1 is upper case and 0x4C2 its lower case.
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
            return (c & 1) ? c : c + 1;
        return c;
    }
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

// Appends to out without clearing it; a caller that reuses a buffer clears it first.
void FoldCaseInto(std::string_view s, std::string& out) {
    // Enough for the whole result: no mapping in LowerOf lengthens a sequence, and 0x130 shrinks
    // from two bytes to one.
    out.reserve(out.size() + s.size());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
            ++i;
            continue;
        }
        // Decode one sequence; anything malformed is copied byte for byte.
        std::size_t len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        // Checked before the loop so that a sequence cut off by the end of the text is never read
        // past it.
        bool ok = len != 0 && i + len <= n;
        char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is consumed, so the next byte gets its own attempt: C3 41 becomes C3
        // 61, with the A still folded.
        if (!ok) {
            out += s[i];
            ++i;
            continue;
        }
        // Four-byte sequences are left as they are; LowerOf has no mapping above 0xFFFF, so three
        // bytes suffice for encoding below.
        char32_t lower = (len == 4) ? cp : LowerOf(cp);
        if (lower == cp) {
            out.append(s.substr(i, len));
        } else if (lower < 0x80) {
            out += static_cast<char>(lower);
        } else if (lower < 0x800) {
            // Example: C3 89 decodes to 0xC9, maps to 0xE9 and is written as C3 A9.
            out += static_cast<char>(0xC0 | (lower >> 6));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (lower >> 12));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        }
        i += len;
    }
}

std::string FoldCase(std::string_view text) {
    std::string out;
    FoldCaseInto(text, out);
    return out;
}

TermList BuildSearchTerms(std::string_view searchText, bool ignoreCase) {
    if (!ignoreCase) return SplitContent(searchText);
    return SplitContent(FoldCase(searchText));
}

std::string FileNameOf(std::string_view path) {
    // Both slash kinds count, whichever comes last; a path ending in one gives an empty name.
    std::size_t pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// Sheet 2 named Data gives "2 (Data)".
std::string FormatSheetRef(long long n, std::string_view name) {
    std::string out = std::to_string(n);
    out += " (";
    out += name;
    out += ')';
    return out;
}

ResultRow OverlongRow(std::string_view path, bool xlsxKind, std::string sheetRef,
                      std::string cellRef, std::string text) {
    return {"",
            FileNameOf(path),
            std::string(path),
            std::move(sheetRef),
            std::move(cellRef),
            std::string(xlsxKind ? kOverlongXlsxText : kOverlongText),
            std::move(text)};
}

ResultRow MissingFileRow(std::string_view path) {
    // The message goes in the sixth field here, but in the seventh in OpenFailureRow.
    return {"", FileNameOf(path), std::string(path), "-", "-", std::string(kMissingFileText), "-"};
}

ResultRow OpenFailureRow(std::string_view path) {
    return {"", FileNameOf(path), std::string(path), "-", "-", "-", std::string(kOpenFailureText)};
}

std::size_t ResultList::AppendResult(ResultRow row) {
    // Drops any number the row brought along, since its place in this list may differ.
    row.index.clear();
    rows_.push_back(std::move(row));
    return rows_.size() - 1;
}

void ResultList::Append(std::vector<ResultRow> rows) {
    for (auto& row : rows) AppendResult(std::move(row));
}

void ResultList::RenumberResults() {
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].index = std::to_string(i + 1);
}

// A single static string, so the returned reference does not dangle when the caller's object goes
// away.
const std::string& SharedText::Empty() {
    static const std::string empty;
    return empty;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

std::size_t ApproximateBytes(const ResultRow& row) {
    // Treats strings of capacity up to 15 as stored inside the object, already covered by sizeof;
    // capacity 31 adds 32 with the terminator.
    auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return sizeof(ResultRow) + heap(row.index) + heap(row.fileName) + heap(row.filePath) +
           heap(row.sheetRef) + heap(row.cellRef) + heap(row.matchedText) + row.contentText.size();
}

TermList FoundTermsOf(std::string_view searchText, const std::vector<bool>& termFound) {
    // The run's terms are BuildSearchTerms of the same text: folding keeps every separator and
    // every piece, so the pieces correspond one to one.
    TermList terms = SplitContent(searchText), found;
    // Stops at the shorter of the two lists, so terms without a flag count as not found.
    for (std::size_t i = 0; i < terms.size() && i < termFound.size(); ++i)
        if (termFound[i]) found.push_back(std::move(terms[i]));
    return found;
}

TermList NotFoundList(std::string_view searchText, const FoundTerms& found,
                      const std::vector<ResultRow>& rows) {
    TermList missing;
    for (auto& term : SplitContent(searchText))
        if (!found.contains(term)) missing.push_back(std::move(term));
    // Skips building the set when it could remove nothing.
    if (missing.empty() || rows.empty()) return missing;
    // Hundreds of terms against a list of many rows: one pass over the rows, not one per term.
    std::unordered_set<std::string_view> shown;
    shown.reserve(rows.size());
    // The set holds views into the rows, which stay unchanged while it lives.
    for (const auto& row : rows) shown.insert(row.matchedText);
    // A term shown as some row's matched text is not missing even if found lacks it. The remaining
    // terms keep their order and repeats.
    std::erase_if(missing, [&](const std::string& term) { return shown.contains(term); });
    return missing;
}

}  // namespace tavolix
