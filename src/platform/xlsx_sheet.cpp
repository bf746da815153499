// The sheet part of a zip workbook: its rows and cells into a row sink, with the cell text rules.
#include "platform/xlsx_sheet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/text_codec.h"
#include "platform/xml_scan_impl.h"

namespace tavolix {
namespace xlsx {
namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;

// True when FormatNumber would give back the text unchanged: a plain decimal of at most 15
// significant digits (which any double reproduces exactly), not -0, not below 1e-6.
[[gnu::always_inline]] inline bool IsCanonicalNumber(std::string_view s) {
    std::size_t i = 0, n = s.size();
    bool negative = false;
    if (i < n && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == n) return false;
    std::size_t significant = 0;
    bool zeroInteger = false;
    if (s[i] == '0') {
        zeroInteger = true;
        ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ++significant;
            ++i;
        }
    } else {
        return false;
    }
    if (i == n) return !(negative && zeroInteger) && significant <= 15;
    if (s[i] != '.') return false;
    ++i;
    std::size_t fracStart = i, leadingZeros = 0;
    bool seenNonZero = false;
    for (; i < n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        if (c != '0')
            seenNonZero = true;
        else if (!seenNonZero)
            ++leadingZeros;
    }
    std::size_t fracDigits = n - fracStart;
    if (fracDigits == 0 || s[n - 1] == '0') return false;
    if (zeroInteger) {
        if (leadingZeros > 5) return false;
        significant = fracDigits - leadingZeros;
    } else {
        significant += fracDigits;
    }
    return significant <= 15;
}

bool ParseDouble(std::string_view s, double& out) {
    s = Trim(s);
    // Whole numbers of up to 15 digits (date serials, mostly) are exact as doubles.
    if (!s.empty() && s.size() <= 15) {
        std::uint64_t v = 0;
        bool digits = true;
        for (char c : s) {
            auto d = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
            digits &= d <= 9;
            v = v * 10 + d;
        }
        if (digits) {
            out = static_cast<double>(v);
            return true;
        }
    }
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsRealDay(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// An ISO 8601 date and/or time (the t="d" cells): the text of the date serial it stands for,
// so the value decides as for numbers under a date format.
bool FormatIsoDate(std::string_view s, std::string& out) {
    s = Trim(s);
    auto num = [&](std::size_t at, std::size_t len, int& v) {
        if (at + len > s.size()) return false;
        v = 0;
        for (std::size_t k = 0; k < len; ++k) {
            char c = s[at + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    double fraction = 0;
    std::size_t i = 0;
    bool hasDate = false, hasTime = false;
    if (s.size() >= 10 && s[4] == '-') {
        if (!num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
            return false;
        if (!IsRealDay(y, mo, d)) return false;
        hasDate = true;
        i = 10;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
    }
    if (i < s.size() && s.size() - i >= 5 && s[i + 2] == ':') {
        if (!num(i, 2, h) || !num(i + 3, 2, mi)) return false;
        i += 5;
        if (i + 3 <= s.size() && s[i] == ':') {
            if (!num(i + 1, 2, sec)) return false;
            i += 3;
        }
        if (i < s.size() && s[i] == '.') {
            double scale = 0.1;
            for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
                fraction += (s[i] - '0') * scale;
        }
        if (h > 24 || mi > 59 || sec > 59 || (h == 24 && (mi || sec || fraction > 0))) return false;
        hasTime = true;
    }
    if (i < s.size()) {
        // A zone suffix is allowed and ignored.
        std::string_view zone = s.substr(i);
        if (!(zone == "Z" || ((zone[0] == '+' || zone[0] == '-') && zone.size() <= 6)))
            return false;
    }
    if (!hasDate && !hasTime) return false;
    double dayPart = ((h * 60.0 + mi) * 60.0 + sec + fraction) / 86400.0;
    if (!hasDate) {
        out.clear();
        AppendDateSerial(dayPart, false, DateKind::DateTime, out);
        return true;
    }
    // Serial 1 is 1900-01-01 and serial 61 is 1900-03-01: the 1900 system counts a 29 February.
    std::int64_t serial = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                          DaysFromCivil(1899, 12, 30);
    if (serial < 61) --serial;
    if (serial < 1) return false;  // before the first day a serial can name
    out.clear();
    AppendDateSerial(static_cast<double>(serial) + dayPart, false, DateKind::DateTime, out);
    return true;
}

enum class CellType : std::uint8_t { Number, Shared, Inline, FormulaString, Boolean, Error, Date };

CellType ParseCellType(std::string_view t) {
    switch (t.size()) {
        case 1:
            if (t[0] == 's') return CellType::Shared;
            if (t[0] == 'b') return CellType::Boolean;
            if (t[0] == 'e') return CellType::Error;
            if (t[0] == 'd') return CellType::Date;
            return CellType::Number;
        case 3:
            return t == "str" ? CellType::FormulaString : CellType::Number;
        case 9:
            return t == "inlineStr" ? CellType::Inline : CellType::Number;
        default:
            return CellType::Number;
    }
}

// "AB12" -> column 28; the row digits are checked but not used. 0 when not a reference.
std::uint32_t ParseColumn(std::string_view ref) {
    std::uint32_t col = 0;
    std::size_t i = 0;
    while (i < ref.size()) {
        char c = static_cast<char>(ref[i] | 0x20);
        if (c < 'a' || c > 'z') break;
        if (i == 3) return 0;
        col = col * 26 + static_cast<std::uint32_t>(c - 'a' + 1);
        ++i;
    }
    if (i == 0) return 0;
    // A byte loop that leaves early: the few row digits cost less this way than a loop the
    // compiler vectorises, with its set-up, once per cell.
    for (std::size_t k = i; k < ref.size(); ++k)
        if (static_cast<unsigned>(static_cast<unsigned char>(ref[k]) - '0') > 9) return 0;
    return col;
}

thread_local bool tDirectSheetReading = true;

// Cell texts stay where they are when the stored text is already the field text (most numbers,
// plain strings): in the buffer being parsed, or in the shared strings. The others are built in
// the row's text buffer.
class SheetHandler final : public PartHandler {
  public:
    SheetHandler(const SheetSources& workbook, RowSink& sink)
        : workbook_(workbook), sink_(sink), direct_(tDirectSheetReading) {}

    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        switch (name.size()) {
            case 1:
                if (name[0] == 'c') {
                    StartCell(attrs);
                } else if (name[0] == 'f') {
                    if (inCell_) formula_ = true;
                } else if (name[0] == 'v') {
                    if (inCell_ && cellValid_) {
                        capturing_ = true;
                        hasValue_ = true;
                        runStart_ = rowText_.size();
                    }
                } else if (name[0] == 't') {
                    if (inInline_ && phonetic_ == 0 && cellValid_) {
                        capturing_ = true;
                        runStart_ = rowText_.size();
                    }
                }
                break;
            case 2:
                if (name == "is" && inCell_) {
                    inInline_ = true;
                    if (!hasInline_ && cellValid_) ResetValue();  // the inline text wins
                    hasInline_ = true;
                }
                break;
            case 3:
                if (name == "row")
                    StartRow(attrs);
                else if (name == "rPh")
                    ++phonetic_;
                break;
            case 9:
                if (name == "sheetData") inSheetData_ = true;
                break;
            default:
                break;
        }
    }

    void OnEnd(std::string_view name) override {
        switch (name.size()) {
            case 1:
                if (name[0] == 'c') {
                    if (inCell_) EndCell();
                    inCell_ = false;
                } else if ((name[0] == 'v' || name[0] == 't') && capturing_) {
                    capturing_ = false;
                    bool text = name[0] == 't' || type_ == CellType::FormulaString ||
                                type_ == CellType::Inline;
                    if (text && runStart_ < rowText_.size())
                        DecodeEscapesInPlace(rowText_, runStart_);
                }
                break;
            case 2:
                if (name == "is") inInline_ = false;
                break;
            case 3:
                if (name == "row")
                    EndRow();
                else if (name == "rPh" && phonetic_ > 0)
                    --phonetic_;
                break;
            case 9:
                if (name == "sheetData") inSheetData_ = false;
                break;
            default:
                break;
        }
    }

    void OnText(std::string_view text) override {
        if (capturing_) Capture(text);
    }

    void Capture(std::string_view text) {
        if (truncated_) return;
        // Raw text is kept only up to what can still contribute to kMaxCellChars characters.
        std::size_t used = rowText_.size() - cellStart_;
        if (text.size() > kMaxRawCellBytes - used) {
            text = text.substr(0, kMaxRawCellBytes - used);
            truncated_ = true;
        }
        rowText_.append(text);
    }

    // Elements of the usual shape read without the tokenizer: a whole row (see TakeRow), or a
    // single cell of a row the tokenizer opened (one cut by an earlier buffer's end). nullptr
    // for anything else, having changed nothing; the tokenizer then reads it.
    const char* TakeElement(const char* p, const char*) {
        if (!direct_) return nullptr;
        if (p[1] == 'c') {
            if (!inRow_ || !rowValid_ || inCell_) return nullptr;
            return TakeCell(p, false);
        }
        if (p[1] == 'r' && p[2] == 'o' && p[3] == 'w' && inSheetData_ && !inRow_) {
            if (rowsToSkip_ == 0) return TakeRow(p);
            --rowsToSkip_;
        }
        return nullptr;
    }

    SheetExtent extent;
    CellSpan emptyFormulas;
    ReadError damage;  // cells skipped or strings missing; the rows are still delivered

  private:
    // `<row` with plain attributes, cells TakeCell reads and `</row>`, all in this buffer: the
    // row goes to the sink before the buffer moves on, so the texts stored as the cells show
    // them stay where they are, uncopied. Left to the tokenizer (after undoing what the row's
    // cells changed) when anything in it is of another shape, or the buffer ends inside it.
    const char* TakeRow(const char* p) {
        const char* q = p + 4;
        std::string_view number;
        bool numbered = false;
        for (std::size_t count = 0; *q == ' ';) {
            if (++count > kMaxAttributes) return nullptr;
            const char* name = q + 1;
            const char* nameEnd = name;
            const char* local = name;
            for (; IsPlainNameChar(*nameEnd); ++nameEnd)
                if (*nameEnd == ':') local = nameEnd + 1;
            if (nameEnd == name || nameEnd[0] != '=' || nameEnd[1] != '"') return nullptr;
            const char* valueEnd = xml_detail::SkipValue(nameEnd + 2, '"');
            if (*valueEnd != '"') return nullptr;
            if (!numbered && nameEnd - local == 1 && *local == 'r') {
                numbered = true;
                number =
                    std::string_view(nameEnd + 2, static_cast<std::size_t>(valueEnd - nameEnd - 2));
            }
            q = valueEnd + 1;
        }
        bool selfClosing = false;
        if (q[0] == '/' && q[1] == '>') {
            selfClosing = true;
            q += 2;
        } else if (*q == '>') {
            ++q;
        } else {
            return nullptr;
        }
        std::uint32_t r = lastRow_ + 1;
        if (numbered && !ParseUint(number, r)) r = 0;
        if (r == 0 || r > kMaxRows) return nullptr;  // the tokenizer notes the damage

        const std::uint32_t lastRow = lastRow_;
        const CellSpan emptyFormulas0 = emptyFormulas;
        BeginRow(r);
        if (numbered && !number.empty() && number.size() <= 8 &&
            DigitRun8(number.data()) >= number.size()) {
            rowDigits_ = number.size();
            rowMask_ =
                rowDigits_ == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * rowDigits_) - 1;
            std::memcpy(&rowWord_, number.data(), 8);
            rowWord_ &= rowMask_;
        }
        if (!selfClosing) {
            for (;;) {
                while (IsXmlSpace(*q)) ++q;
                if (q[0] == '<' && q[1] == 'c') {
                    q = TakeCell(q, true);
                    if (q) continue;
                } else if (std::memcmp(q, "</row>", 6) == 0) {
                    q += 6;
                    break;
                }
                lastRow_ = lastRow;
                emptyFormulas = emptyFormulas0;
                inRow_ = false;
                if (++rowsMissed_ == kMaxRowsMissed) {
                    rowsMissed_ = 0;
                    rowsToSkip_ = skipAfterMisses_;
                    skipAfterMisses_ = std::min(2 * skipAfterMisses_, kMaxRowsSkipped);
                }
                return nullptr;
            }
        }
        rowsMissed_ = 0;
        skipAfterMisses_ = kRowsSkipped;
        EndRow();
        return q;
    }

    // A whole cell element of the usual shape - `<c` with plain attributes, then `<f>`
    // elements, and one `<v>` or one `<is><t>` without entities or CRs. With `inPlace`, texts
    // that are already the cell's text stay in the buffer. nullptr for anything else (or a cell
    // cut by the buffer end), then the tokenizer reads it.
    [[gnu::always_inline]] const char* TakeCell(const char* p, bool inPlace) {
        // The attributes, read as they come: the last r, s and t count, as in StartCell.
        const char* q = p + 2;
        std::uint32_t column = lastColumn_ + 1, style = 0;
        CellType type = CellType::Number;
        for (std::size_t count = 0; *q == ' ';) {
            if (++count > kMaxAttributes) return nullptr;
            const char* name = q + 1;
            const char* value;
            char key;  // the one-letter local name, or 0
            if (name[1] == '=' && name[2] == '"' && IsPlainNameChar(name[0])) {
                key = name[0];
                value = name + 3;
            } else {
                // A longer name counts by its local part, as the tokenizer names it.
                const char* nameEnd = name;
                const char* local = name;
                for (; IsPlainNameChar(*nameEnd); ++nameEnd)
                    if (*nameEnd == ':') local = nameEnd + 1;
                if (nameEnd == name || nameEnd[0] != '=' || nameEnd[1] != '"') return nullptr;
                key = nameEnd - local == 1 ? *local : '\0';
                value = nameEnd + 2;
            }
            const char* valueEnd;
            switch (key) {
                case 'r':
                    valueEnd = TakeReference(value, column);
                    break;
                case 's':
                    valueEnd = TakeStyle(value, style);
                    break;
                case 't':
                    valueEnd = TakeType(value, type);
                    break;
                default:
                    valueEnd = xml_detail::SkipValue(value, '"');
                    break;
            }
            if (*valueEnd != '"') return nullptr;
            q = valueEnd + 1;
        }
        std::string_view value, inlineText;
        bool hasValue = false, hasInline = false, formula = false;
        if (*q == '/') {
            if (q[1] != '>') return nullptr;
            q += 2;
        } else if (*q != '>') {
            return nullptr;
        } else if (const char* body = q + 1, *e; std::memcmp(body, "<v>", 3) == 0 &&
                                                 (e = TakePlainText(body + 3, 'v', value)) &&
                                                 std::memcmp(e, "</c>", 4) == 0) {
            // `<v>...</v></c>` and `<is><t>...</t></is></c>` (below) are nearly every cell.
            hasValue = true;
            q = e + 4;
        } else if (std::memcmp(body, "<is><t>", 7) == 0 &&
                   (e = TakePlainText(body + 7, 't', inlineText)) &&
                   std::memcmp(e, "</is></c", 8) == 0 && e[8] == '>') {
            hasInline = true;
            q = e + 9;
        } else {
            // Any other body, from its start.
            value = inlineText = {};
            q = body;
            for (;;) {
                while (IsXmlSpace(*q)) ++q;
                if (*q != '<') return nullptr;
                if (q[1] == '/') {
                    if (q[2] != 'c' || q[3] != '>') return nullptr;
                    q += 4;
                    break;
                }
                if (q[1] == 'v' && q[2] == '>' && !hasValue && !hasInline) {
                    q = TakePlainText(q + 3, 'v', value);
                    hasValue = true;
                } else if (q[1] == 'f' && !hasValue && !hasInline) {
                    q = SkipFormula(q + 2);
                    formula = true;
                } else if (q[1] == 'i' && q[2] == 's' && q[3] == '>' && !hasValue && !hasInline) {
                    q += 4;
                    while (IsXmlSpace(*q)) ++q;
                    if (q[0] != '<' || q[1] != 't') return nullptr;
                    q = SkipAttributes(q + 2);
                    if (!q || *q != '>') return nullptr;
                    q = TakePlainText(q + 1, 't', inlineText);
                    if (!q) return nullptr;
                    while (IsXmlSpace(*q)) ++q;
                    if (std::memcmp(q, "</is>", 5) != 0) return nullptr;
                    q += 5;
                    hasInline = true;
                } else {
                    return nullptr;
                }
                if (!q) return nullptr;
            }
        }
        if (column == 0 || column > kMaxColumns) {
            NoteDamage("cells with invalid references skipped");
            return q;
        }
        column_ = lastColumn_ = column;
        type_ = type;
        style_ = style;
        const std::size_t before = cells_.size();
        if (hasValue || hasInline) {
            std::string_view raw = hasValue ? value : inlineText;
            if (!inPlace || !CommitInPlace(raw, hasInline)) {
                ResetValue();
                cellValid_ = true;
                hasValue_ = hasValue;
                hasInline_ = hasInline;
                Capture(raw);
                if (hasInline || type == CellType::FormulaString || type == CellType::Inline)
                    DecodeEscapesInPlace(rowText_, cellStart_);
                EndCellText();
            }
        }
        if (formula && cells_.size() == before) emptyFormulas.Add(row_, column);
        return q;
    }

    // A cell reference's value: its column, or 0 when it is not letters and digits, as
    // ParseColumn reads it. The position of the closing quote (or where the value stops).
    const char* TakeReference(const char* v, std::uint32_t& column) const {
        std::uint32_t col = 0;
        const char* q = v;
        for (int i = 0; i < 3; ++i, ++q) {
            auto c = static_cast<unsigned>(static_cast<unsigned char>(*q) | 0x20) - 'a';
            if (c > 25) break;
            col = col * 26 + c + 1;
        }
        // The row's own number, as the row element wrote it: one word compared.
        if (rowDigits_ != 0) {
            std::uint64_t word;
            std::memcpy(&word, q, 8);
            if (((word ^ rowWord_) & rowMask_) == 0 && q[rowDigits_] == '"') {
                column = col;
                return q + rowDigits_;
            }
        }
        while (static_cast<unsigned>(static_cast<unsigned char>(*q) - '0') <= 9) ++q;
        if (*q == '"' && q != v) {
            column = col;
            return q;
        }
        // Anything else (a fourth letter, other characters): the reader's general rule.
        const char* end = xml_detail::SkipValue(v, '"');
        column = ParseColumn(std::string_view(v, static_cast<std::size_t>(end - v)));
        return end;
    }

    // A cell type's value. The usual ones are compared whole, so that where the next attribute
    // starts is known without waiting for a search of the bytes (that wait, once per cell,
    // costs more than the rest of reading the attribute).
    static const char* TakeType(const char* v, CellType& type) {
        if (v[1] == '"' && static_cast<unsigned>((v[0] | 0x20) - 'a') < 26) {
            type = ParseCellType(std::string_view(v, 1));
            return v + 1;
        }
        if (std::memcmp(v, "inlineStr\"", 10) == 0) {
            type = CellType::Inline;
            return v + 9;
        }
        if (std::memcmp(v, "str\"", 4) == 0) {
            type = CellType::FormulaString;
            return v + 3;
        }
        const char* end = xml_detail::SkipValue(v, '"');
        type = ParseCellType(std::string_view(v, static_cast<std::size_t>(end - v)));
        return end;
    }

    // A style index, or 0 when it is not one, as ParseUint reads it.
    static const char* TakeStyle(const char* v, std::uint32_t& style) {
        std::uint32_t s = 0;
        const char* q = v;
        while (static_cast<unsigned>(static_cast<unsigned char>(*q) - '0') <= 9 && q - v < 9)
            s = s * 10 + static_cast<std::uint32_t>(*q++ - '0');
        if (*q == '"' && q != v) {
            style = s;
            return q;
        }
        const char* end = xml_detail::SkipValue(v, '"');
        if (!ParseUint(std::string_view(v, static_cast<std::size_t>(end - v)), style)) style = 0;
        return end;
    }

    // The cell's text when it needs no copy: a number as the cell shows it, a shared string, a
    // text without escapes, valid UTF-8 and short enough. False to leave it to EndCellText.
    bool CommitInPlace(std::string_view raw, bool inlineText) {
        switch (type_) {
            case CellType::Shared: {
                std::uint32_t index = 0;
                const SharedStrings& table = workbook_.strings;
                // Up to 8 digits: the table holds fewer than 10^8 strings.
                if (inlineText || raw.empty() || raw.size() > 8 ||
                    DigitRun8(raw.data()) < raw.size())
                    return false;
                for (char c : raw) index = index * 10 + static_cast<std::uint32_t>(c - '0');
                if (index >= table.Count()) return false;
                bool overflows = false;
                std::string_view s = table.At(index, overflows);
                if (!s.empty()) AddExternal(s, overflows);
                return true;
            }
            case CellType::Number:
                if (!inlineText) {
                    std::string_view v = Trim(raw);
                    if (DateKind kind = StyleKind(style_); kind != DateKind::None)
                        return CommitDay(v);
                    if (!IsPlainNumber(v) && !IsCanonicalNumber(v)) return false;
                    AddView(v);
                    return true;
                }
                [[fallthrough]];
            case CellType::Inline:
            case CellType::FormulaString:
                if (raw.size() > kMaxCellChars || !IsPlainText(raw)) return false;
                if (!raw.empty()) AddView(raw);
                return true;
            default:
                return false;
        }
    }

    // A whole day under a date format, the usual date cell: its text without the detour
    // through a double. False for anything else.
    bool CommitDay(std::string_view v) {
        if (v.empty() || v.size() > 7 || DigitRun8(v.data()) < v.size()) return false;
        std::uint32_t serial = 0;
        for (char c : v) serial = serial * 10 + static_cast<std::uint32_t>(c - '0');
        if (serial == 0) return false;  // day 0 may read as a time of day
        cellStart_ = rowText_.size();
        AppendDay(serial, workbook_.date1904, rowText_);
        Commit(false);
        return true;
    }

    // The usual canonical numbers, `123` and `123.45` (at most 15 digits, no leading zero, no
    // trailing zero in the fraction), found by word; the text lies in the buffer, so the loads
    // may read past it. False leaves the rest to IsCanonicalNumber.
    static bool IsPlainNumber(std::string_view v) {
        const std::size_t n = v.size();
        const char* s = v.data();
        if (n == 0 || n > 16 || s[0] < '1' || s[0] > '9') return false;
        std::size_t whole = DigitRun8(s);
        if (whole == 8) whole += DigitRun8(s + 8);
        if (whole >= n) return n <= 15;
        if (s[whole] != '.' || s[n - 1] == '0') return false;
        const std::size_t fraction = n - whole - 1;
        return fraction != 0 && fraction <= 8 && DigitRun8(s + whole + 1) >= fraction &&
               n - 1 <= 15;
    }

    // No _xHHHH_ escape to decode and valid UTF-8. The text lies in the buffer, so the word
    // loads may read a few bytes past it.
    static bool IsPlainText(std::string_view s) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighBits = 0x8080808080808080ull;
        std::uint64_t marks = 0;
        for (std::size_t i = 0; i < s.size(); i += 8) {
            std::uint64_t x;
            std::memcpy(&x, s.data() + i, 8);
            if (s.size() - i < 8) x &= (std::uint64_t{1} << 8 * (s.size() - i)) - 1;
            std::uint64_t underscore = x ^ (kOnes * '_');
            marks |= (x | ((underscore - kOnes) & ~underscore)) & kHighBits;
        }
        if (marks == 0) return true;  // ASCII without '_'
        return s.find("_x") == std::string_view::npos && IsValidUtf8(s);
    }

    // The attributes a cell's text depends on; unset ones are absent from the element.
    struct CellAttrs {
        std::optional<std::string_view> r, s, t;
        void Set(char name, std::string_view value) {
            if (name == 'r')
                r = value;
            else if (name == 's')
                s = value;
            else if (name == 't')
                t = value;
        }
    };

    static bool IsPlainNameChar(char c) {
        auto u = static_cast<unsigned char>(c);
        return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
               u == '-' || u == '.' || u == ':';
    }

    // The tokenizer refuses an element with more attributes; so must the direct path.
    static constexpr std::size_t kMaxAttributes = xml_detail::ScanBuffers::kMaxAttributes;

    // ` name="value"`... up to the tag's end; nullptr for other spacing, quotes or entities.
    static const char* SkipAttributes(const char* q) {
        for (std::size_t count = 0; *q == ' ';) {
            if (++count > kMaxAttributes) return nullptr;
            const char* name = q + 1;
            const char* nameEnd = name;
            while (IsPlainNameChar(*nameEnd)) ++nameEnd;
            if (nameEnd == name || nameEnd[0] != '=' || nameEnd[1] != '"') return nullptr;
            const char* valueEnd = xml_detail::SkipValue(nameEnd + 2, '"');
            if (*valueEnd != '"') return nullptr;
            q = valueEnd + 1;
        }
        return q;
    }

    // Text up to `</x>`, without entities or CRs; the position after the end tag, or nullptr.
    [[gnu::always_inline]] static const char* TakePlainText(const char* q, char element,
                                                            std::string_view& text) {
        const char* stop = xml_detail::SkipText(q);
        if (stop[0] != '<' || stop[1] != '/' || stop[2] != element || stop[3] != '>')
            return nullptr;
        text = std::string_view(q, static_cast<std::size_t>(stop - q));
        return stop + 4;
    }

    // `<f` already read: its attributes, then `/>` or text up to `</f>`. Entities in the
    // formula are not decoded, it is never used.
    static const char* SkipFormula(const char* q) {
        q = SkipAttributes(q);
        if (!q) return nullptr;
        if (q[0] == '/') return q[1] == '>' ? q + 2 : nullptr;
        if (*q != '>') return nullptr;
        ++q;
        for (;;) {
            q = xml_detail::SkipText(q);
            if (*q != '&' && *q != '\r') break;
            ++q;
        }
        if (q[0] != '<' || q[1] != '/' || q[2] != 'f' || q[3] != '>') return nullptr;
        return q + 4;
    }

    // A cell of cells_ for Compact: where its text is kept.
    struct Pending {
        CellValue cell;
        std::size_t offset;  // in rowText_, or kNotInRowText
    };
    static constexpr std::size_t kNotInRowText = SIZE_MAX;

    DateKind StyleKind(std::uint32_t xf) const {
        return xf < workbook_.styleKinds.size() ? workbook_.styleKinds[xf] : DateKind::None;
    }

    void NoteDamage(const char* what) {
        if (!damage) damage = {ReadErrorCode::Damaged, what};
    }

    void StartRow(std::span<const XmlAttr> attrs) {
        if (!inSheetData_) return;
        std::uint32_t r = lastRow_ + 1;
        if (auto* v = FindAttr(attrs, "r")) {
            if (!ParseUint(*v, r)) r = 0;
        }
        if (r == 0 || r > kMaxRows) {
            inRow_ = true;
            rowValid_ = false;
            NoteDamage("rows with invalid numbers skipped");
            return;
        }
        BeginRow(r);
    }

    void BeginRow(std::uint32_t r) {
        inRow_ = true;
        rowValid_ = true;
        cells_.clear();
        inRowText_.clear();
        rowText_.clear();
        lastColumn_ = 0;
        sorted_ = true;
        pushedColumn_ = 0;
        rowDigits_ = 0;
        cellLimit_ = 32768;
        textLimit_ = 64u << 20;
        row_ = lastRow_ = r;
    }

    void EndRow() {
        if (!inRow_) return;
        inRow_ = false;
        if (!rowValid_ || cells_.empty()) return;
        if (!sorted_) Compact();
        // rowText_ may have moved since those texts were pushed.
        for (const auto& [index, offset] : inRowText_)
            cells_[index].text =
                std::string_view(rowText_.data() + offset, cells_[index].text.size());
        extent.rows = std::max(extent.rows, row_);
        extent.columns = std::max(extent.columns, cells_.back().column);
        sink_.OnRow(row_, cells_);
    }

    void StartCell(std::span<const XmlAttr> attrs) {
        CellAttrs a;
        for (const auto& attr : attrs) {
            if (attr.name.size() == 1) a.Set(attr.name[0], attr.value);
        }
        BeginCell(a);
    }

    void BeginCell(const CellAttrs& a) {
        inCell_ = true;
        cellValid_ = inRow_ && rowValid_;
        type_ = CellType::Number;
        style_ = 0;
        hasValue_ = hasInline_ = formula_ = false;
        if (!cellValid_) return;
        ResetValue();
        std::uint32_t column = lastColumn_ + 1;
        if (a.r) column = ParseColumn(*a.r);
        if (a.t) type_ = ParseCellType(*a.t);
        if (a.s && !ParseUint(*a.s, style_)) style_ = 0;
        if (column == 0 || column > kMaxColumns) {
            cellValid_ = false;
            NoteDamage("cells with invalid references skipped");
            return;
        }
        column_ = lastColumn_ = column;
    }

    // Drops the text captured for the current cell.
    void ResetValue() {
        cellStart_ = runStart_ = rowText_.size();
        truncated_ = false;
    }

    void EndCell() {
        const std::size_t before = cells_.size();
        EndCellText();
        if (formula_ && cellValid_ && cells_.size() == before) emptyFormulas.Add(row_, column_);
    }

    void EndCellText() {
        if (!cellValid_) return;
        if (!hasValue_ && !hasInline_) {
            rowText_.resize(cellStart_);
            return;
        }
        std::string_view raw(rowText_.data() + cellStart_, rowText_.size() - cellStart_);
        switch (type_) {
            case CellType::Shared: {
                std::uint32_t index;
                bool valid = ParseUint(raw, index);
                rowText_.resize(cellStart_);
                const SharedStrings& table = workbook_.strings;
                if (!valid || index >= table.Count()) {
                    NoteDamage(workbook_.stringsError ? workbook_.stringsError.context.c_str()
                                                      : "shared string index past the table");
                    return;
                }
                bool overflows = false;
                std::string_view s = table.At(index, overflows);
                if (!s.empty()) AddExternal(s, overflows);
                return;
            }
            case CellType::Boolean: {
                std::string_view v = Trim(raw);
                if (v == "1" || EqualsNoCase(v, "true"))
                    Replace("TRUE");
                else if (v == "0" || EqualsNoCase(v, "false"))
                    Replace("FALSE");
                else
                    CommitText();
                return;
            }
            case CellType::Date: {
                if (FormatIsoDate(raw, scratch_))
                    Replace(scratch_);
                else
                    CommitText();
                return;
            }
            case CellType::Number: {
                if (hasInline_) break;  // an inline string under a wrong type is still text
                std::string_view v = Trim(raw);
                DateKind kind = StyleKind(style_);
                if (kind == DateKind::None && IsCanonicalNumber(v)) {
                    if (v.size() != raw.size()) {
                        rowText_.erase(cellStart_, static_cast<std::size_t>(v.data() - raw.data()));
                        rowText_.resize(cellStart_ + v.size());
                    }
                    Commit(false);
                    return;
                }
                double number;
                if (ParseDouble(v, number)) {
                    rowText_.resize(cellStart_);
                    AppendCellNumber(number, kind, workbook_.date1904, rowText_);
                    Commit(false);
                    return;
                }
                break;
            }
            default:
                break;
        }
        CommitText();
    }

    // The captured text as the cell's text: valid UTF-8, at most kMaxCellChars characters.
    void CommitText() {
        SanitizeUtf8(rowText_, cellStart_);
        bool overflows = truncated_;
        std::size_t length = rowText_.size() - cellStart_;
        if (length > kMaxCellChars) {
            std::string_view cut =
                Utf16Prefix(std::string_view(rowText_).substr(cellStart_), kMaxCellChars);
            if (cut.size() < length) {
                overflows = true;
                rowText_.resize(cellStart_ + cut.size());
            }
        }
        if (rowText_.size() == cellStart_) return;
        Commit(overflows);
    }

    void Replace(std::string_view text) {
        rowText_.resize(cellStart_);
        rowText_.append(text);
        Commit(false);
    }

    void Commit(bool overflows) {
        Push(static_cast<std::uint32_t>(rowText_.size() - cellStart_), nullptr, cellStart_,
             overflows, false);
    }

    void AddExternal(std::string_view text, bool overflows) {
        Push(static_cast<std::uint32_t>(text.size()), text.data(), 0, overflows, true);
    }

    // Text of the buffer being parsed.
    [[gnu::always_inline]] void AddView(std::string_view text) {
        Push(static_cast<std::uint32_t>(text.size()), text.data(), 0, false, false);
    }

    // Fields stored one by one into the vector: a cell built on the stack and copied in stalls
    // on store forwarding, once per cell. `external` is null for text in rowText_ at `offset`.
    [[gnu::always_inline]] void Push(std::uint32_t length, const char* external, std::size_t offset,
                                     bool overflows, bool lasting) {
        if (column_ <= pushedColumn_) sorted_ = false;
        pushedColumn_ = column_;
        if (!external) {
            inRowText_.emplace_back(cells_.size(), offset);
            external = rowText_.data() + offset;
        }
        CellValue& c = cells_.emplace_back();
        c.column = column_;
        c.text = std::string_view(external, length);
        c.overflows = overflows;
        c.lasting = lasting;
        // A row that keeps rewriting the same cells must not grow without bound.
        if (!sorted_ && (cells_.size() >= cellLimit_ || rowText_.size() >= textLimit_)) {
            Compact();
            cellLimit_ = std::max<std::size_t>(32768, 2 * cells_.size());
            textLimit_ = std::max<std::size_t>(64u << 20, 2 * rowText_.size());
        }
    }

    // Sorts the row's cells by column, keeping the last of each column, and drops dead text.
    void Compact() {
        std::vector<Pending>& pending = compactCells_;
        pending.resize(cells_.size());
        for (std::size_t i = 0; i < cells_.size(); ++i) pending[i] = {cells_[i], kNotInRowText};
        for (const auto& [index, offset] : inRowText_) pending[index].offset = offset;
        std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            return a.cell.column < b.cell.column;
        });
        cells_.clear();
        inRowText_.clear();
        compactText_.clear();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i + 1 < pending.size() && pending[i + 1].cell.column == pending[i].cell.column)
                continue;
            if (pending[i].offset != kNotInRowText) {
                inRowText_.emplace_back(cells_.size(), compactText_.size());
                compactText_.append(rowText_, pending[i].offset, pending[i].cell.text.size());
            }
            cells_.push_back(pending[i].cell);
        }
        rowText_.swap(compactText_);
        for (const auto& [index, offset] : inRowText_)
            cells_[index].text =
                std::string_view(rowText_.data() + offset, cells_[index].text.size());
        sorted_ = true;
        pushedColumn_ = cells_.empty() ? 0 : cells_.back().column;
    }

    const SheetSources& workbook_;
    RowSink& sink_;
    const bool direct_;
    bool inSheetData_ = false, inRow_ = false, rowValid_ = false, inCell_ = false,
         cellValid_ = false;
    bool inInline_ = false, capturing_ = false, hasValue_ = false, hasInline_ = false,
         formula_ = false, sorted_ = true, truncated_ = false;
    int phonetic_ = 0;
    std::uint32_t lastRow_ = 0, row_ = 0, lastColumn_ = 0, column_ = 0, style_ = 0;
    std::uint32_t pushedColumn_ = 0;  // column of the row's last cell pushed
    // Rows in a row that TakeRow had to leave to the tokenizer. After that many (rows that all
    // hold something else, or are longer than a buffer) it leaves the next rows alone, more of
    // them each time, so that such rows are not read twice; a row taken starts over. A row cut
    // by a buffer's end is one miss among many rows taken.
    static constexpr int kMaxRowsMissed = 16;
    static constexpr std::uint32_t kRowsSkipped = 64, kMaxRowsSkipped = 4096;
    int rowsMissed_ = 0;
    std::uint32_t rowsToSkip_ = 0, skipAfterMisses_ = kRowsSkipped;
    // The digits of the row element's number when TakeRow reads it (up to 8, else none), which
    // the cells' references usually repeat.
    std::size_t rowDigits_ = 0;
    std::uint64_t rowWord_ = 0, rowMask_ = 0;
    CellType type_ = CellType::Number;
    // The current cell's text starts at cellStart_ in rowText_; runStart_ is where the text
    // element being read began.
    std::size_t cellStart_ = 0, runStart_ = 0;
    std::string scratch_;
    // The row's cells as the sink gets them; those whose text is in rowText_ are listed in
    // inRowText_ (index in cells_, offset), their views renewed before they go out.
    std::vector<CellValue> cells_;
    std::vector<std::pair<std::size_t, std::size_t>> inRowText_;
    std::vector<Pending> compactCells_;
    std::string rowText_, compactText_;
    std::size_t cellLimit_ = 32768, textLimit_ = 64u << 20;
};

}  // namespace

SheetReadResult ReadSheetPart(const ZipReader& zip, const std::string& part,
                              const SheetSources& workbook, RowSink& sink) {
    SheetReadResult result;
    SheetHandler handler(workbook, sink);
    result.error = StreamPart<BasicXmlScanner<SheetHandler>>(zip, part, handler);
    result.extent = handler.extent;
    result.emptyFormulas = handler.emptyFormulas;
    if (!result.error && handler.damage) {
        result.error = handler.damage;
        result.error.context = part + ": " + result.error.context;
    }
    return result;
}

}  // namespace xlsx

void SetDirectSheetReading(bool on) { xlsx::tDirectSheetReading = on; }

}  // namespace tavolix
