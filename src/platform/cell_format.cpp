#include "platform/cell_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace tavolix {

void AppendNumber(double value, std::string& out) {
    if (value == 0 || std::isnan(value)) {
        out += '0';
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "INF" : "-INF";
        return;
    }
    char buf[64];
    double mag = std::fabs(value);
    if (mag >= 9007199254740992.0 && mag < 1e21) {
        // From 2^53 on, the fixed form spells the double's exact integer (an 18-digit ID stored
        // as 1.10101199003071E+17 would read ...1008); the shortest digits padded with zeros
        // read back the same.
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
        std::size_t e = sci.find('e');
        int exponent = 0;
        std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(),
                        exponent);
        std::size_t digits = 0;
        for (char c : sci.substr(0, e)) {
            if (c == '.') continue;
            out += c;
            if (c != '-') ++digits;
        }
        if (static_cast<std::size_t>(exponent) + 1 > digits)
            out.append(static_cast<std::size_t>(exponent) + 1 - digits, '0');
        return;
    }
    auto fmt =
        (mag >= 1e21 || mag < 1e-6) ? std::chars_format::scientific : std::chars_format::fixed;
    auto res = std::to_chars(buf, buf + sizeof buf, value, fmt);
    out.append(buf, res.ptr);
}

std::string FormatNumber(double value) {
    std::string out;
    AppendNumber(value, out);
    return out;
}

DateKind ClassifyBuiltinFormat(int id) {
    switch (id) {
        case 14:
        case 15:
        case 16:
        case 17:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 36:
        case 50:
        case 51:
        case 52:
        case 53:
        case 54:
        case 57:
        case 58:
            return DateKind::Date;
        case 18:
        case 19:
        case 20:
        case 21:
        case 45:
        case 46:
        case 47:
        case 32:
        case 33:
        case 34:
        case 35:
        case 55:
        case 56:
            return DateKind::Time;
        case 22:
            return DateKind::DateTime;
        default:
            return DateKind::None;
    }
}

DateKind ClassifyFormatCode(std::string_view code) {
    // Only the first section (positive numbers) decides; quoted text, escaped characters and
    // bracketed colour/locale tags are not format letters, but [h] [m] [s] elapsed times are.
    bool date = false, time = false, month = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            std::string_view tag = code.substr(i + 1, end - i - 1);
            if (!tag.empty()) {
                char t = static_cast<char>(tag[0] | 0x20);
                if ((t == 'h' || t == 'm' || t == 's') &&
                    tag.find_first_not_of(tag[0]) == std::string_view::npos)
                    time = true;
            }
            i = end;
            continue;
        }
        switch (c | 0x20) {
            case 'e':
                // E+ and E- are the exponent of a scientific format; a lone e is a year.
                if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
                    ++i;
                    break;
                }
                date = true;
                break;
            case 'y':
            case 'd':
                date = true;
                break;
            case 'h':
            case 's':
                time = true;
                break;
            case 'm':
                month = true;
                break;
            case 'g': {
                // "General" is no date; a lone g (era) is.
                if (code.substr(i).size() >= 7) {
                    std::string_view w = code.substr(i, 7);
                    bool general = true;
                    const char* g = "general";
                    for (int k = 0; k < 7; ++k) general &= (w[k] | 0x20) == g[k];
                    if (general) {
                        i += 6;
                        break;
                    }
                }
                date = true;
                break;
            }
            case 'a': {
                // aaa and aaaa are the day of the week in East Asian formats.
                if (i + 2 < code.size() && (code[i + 1] | 0x20) == 'a' &&
                    (code[i + 2] | 0x20) == 'a') {
                    date = true;
                    while (i + 1 < code.size() && (code[i + 1] | 0x20) == 'a') ++i;
                    break;
                }
                // AM/PM, A/P
                if (code.substr(i, 5).size() == 5 || code.substr(i, 3).size() == 3) {
                    std::string_view w5 = code.substr(i, 5), w3 = code.substr(i, 3);
                    auto eq = [](std::string_view a, const char* b) {
                        for (std::size_t k = 0; k < a.size(); ++k)
                            if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
                        return b[a.size()] == 0;
                    };
                    if (eq(w5, "am/pm")) {
                        time = true;
                        i += 4;
                    } else if (eq(w3, "a/p")) {
                        time = true;
                        i += 2;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    if (month && !time) date = true;
    if (date && time) return DateKind::DateTime;
    if (date) return DateKind::Date;
    if (time) return DateKind::Time;
    return DateKind::None;
}

DateKind ClassifyNumberFormat(int formatId, std::string_view code) {
    if (!code.empty()) return ClassifyFormatCode(code);
    return ClassifyBuiltinFormat(formatId);
}

namespace {

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

// The yyyy-mm-dd of a day serial below the last day either system shows. Date columns repeat
// their days; a per-thread cache saves the calendar sums. Twenty-two years of days each have a
// slot of their own; on the heap, as static thread storage this size would burden every thread.
const char* DayText(std::uint32_t days, bool date1904) {
    struct CachedDay {
        std::uint32_t key = 0;  // days * 2 + date1904, plus one; 0 for an empty slot
        char text[12];
    };
    constexpr std::size_t kCachedDays = 8192;
    thread_local std::unique_ptr<CachedDay[]> cache;
    if (!cache) cache = std::make_unique<CachedDay[]>(kCachedDays);
    const std::uint32_t key = (days * 2 + (date1904 ? 1 : 0)) + 1;
    CachedDay& slot = cache[days % kCachedDays];
    if (slot.key == key) return slot.text;
    int y;
    unsigned m, d;
    if (date1904) {
        CivilFromDays(std::int64_t{days} - 24107, y, m, d);  // 1904-01-01 is day -24107 from 1970
    } else if (days == 60) {
        y = 1900;
        m = 2;
        d = 29;  // the 1900 leap day the 1900 date system counts
    } else {
        CivilFromDays(std::int64_t{days} - 25569 + (days < 60 ? 1 : 0), y, m, d);
    }
    char* t = slot.text;
    auto put = [&t](unsigned v) {
        *t++ = static_cast<char>('0' + v / 10 % 10);
        *t++ = static_cast<char>('0' + v % 10);
    };
    put(static_cast<unsigned>(y) / 100);
    put(static_cast<unsigned>(y) % 100);
    *t++ = '-';
    put(m);
    *t++ = '-';
    put(d);
    slot.key = key;
    return slot.text;
}

}  // namespace

void AppendDay(std::uint32_t days, bool date1904, std::string& out) {
    if (days == 0 || days >= (date1904 ? 2957004u : 2958466u)) {
        AppendDateSerial(days, date1904, DateKind::DateTime, out);
        return;
    }
    out.append(DayText(days, date1904), 10);
}

void AppendDateSerial(double serial, bool date1904, DateKind kind, std::string& out) {
    // The last day either system can show is 9999-12-31.
    const double limit = date1904 ? 2957004.0 : 2958466.0;
    if (kind == DateKind::None || !std::isfinite(serial) || serial < 0 || serial >= limit) {
        AppendNumber(serial, out);
        return;
    }
    std::int64_t days = static_cast<std::int64_t>(serial), secs = 0;
    if (static_cast<double>(days) != serial) {
        // Round to the second first, so 0.99999999 is midnight of the next day, not 23:59:60.
        double totalSeconds = std::floor(serial * 86400.0 + 0.5);
        days = static_cast<std::int64_t>(totalSeconds / 86400.0);
        secs = static_cast<std::int64_t>(totalSeconds) - days * 86400;
        if (secs < 0) {
            secs += 86400;
            --days;
        }
        if (static_cast<double>(days) >= limit) {
            AppendNumber(serial, out);
            return;
        }
    }
    // The value decides, not the format: a whole day is a date, a time of day below one day
    // is a time, anything else both. In the 1904 system day 0 is a date as well, so there the
    // format settles it: a time format's value below one day is a time of day (as a time
    // typed into such a workbook is stored), a date format's is 1904-01-01.
    const bool dayZeroIsTime = !date1904 || kind == DateKind::Time;
    if (secs == 0)
        kind = days != 0 || !dayZeroIsTime ? DateKind::Date : DateKind::Time;
    else
        kind = days != 0 || !dayZeroIsTime ? DateKind::DateTime : DateKind::Time;
    // Written by hand into a stack buffer: this runs for every date cell of a sheet.
    char buf[20];
    char* w = buf;
    auto two = [&w](unsigned v) {
        *w++ = static_cast<char>('0' + v / 10 % 10);
        *w++ = static_cast<char>('0' + v % 10);
    };
    if (kind != DateKind::Time) {
        std::memcpy(w, DayText(static_cast<std::uint32_t>(days), date1904), 10);
        w += 10;
        if (kind != DateKind::Date) *w++ = ' ';
    }
    if (kind != DateKind::Date) {
        two(static_cast<unsigned>(secs / 3600));
        *w++ = ':';
        two(static_cast<unsigned>(secs / 60 % 60));
        *w++ = ':';
        two(static_cast<unsigned>(secs % 60));
    }
    out.append(buf, w);
}

std::string FormatDateSerial(double serial, bool date1904, DateKind kind) {
    std::string out;
    AppendDateSerial(serial, date1904, kind, out);
    return out;
}

std::string_view ErrorCodeText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        default:
            return "#N/A";
    }
}

}  // namespace tavolix
