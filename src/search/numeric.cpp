/*
 * Reads number-like text both as the nearest double and as an exact sign, digit string and power
 * of ten. ParseNumericText decides what counts as a number; ParseDecimal runs it first and then
 * splits the same text again without further checks, so a change to the accepted grammar has to be
 * made in both. Comparison works on the digit strings, and so does writing a number of more than
 * 15 digits, which keeps long IDs exact. The functions share no state.
 */
#include "search/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/cell_format.h"

namespace tavolix {

namespace {

// from_chars leaves the value alone when it is out of range: overflow reads as the largest
// magnitude, underflow as zero, both still numbers.
double OutOfRangeValue(std::string_view body) {
    // Expects a body that already passed the grammar check and has no sign, so what follows the
    // exponent sign can be read as digits unchecked.
    std::size_t e = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = body.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
        // The cap keeps the multiplication from overflowing; at most 400 characters of mantissa
        // cannot outweigh 100000.
        for (char c : ex) exponent = std::min<long long>(exponent * 10 + (c - '0'), 100000);
        if (neg) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0.0;
    long long intDigits = point == std::string_view::npos ? static_cast<long long>(mantissa.size())
                                                          : static_cast<long long>(point);
    // Only the sign of this estimate matters, since the value is known to be out of range: 1e400
    // gives 1 - 0 + 400 = 401 and the largest double, 0.001e-400 gives 1 - 4 - 400 = -403 and
    // zero.
    long long magnitude = intDigits - static_cast<long long>(first) + exponent;
    return magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
}

}  // namespace

std::optional<double> ParseNumericText(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // The length counts without the outer spaces. The limit also bounds the digit strings that
    // ParseDecimal builds.
    if (s.empty() || s.size() > 400) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++i;
    }
    std::size_t bodyStart = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point count together, so "5." and ".5" pass while "." and "-"
    // do not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
        // An exponent mark without digits makes the whole text a non-number: "12e" is not read as
        // 12.
        if (expDigits == 0) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    double value = 0;
    std::string_view body = s.substr(bodyStart);
    // from_chars takes no leading '+' and no leading '.', so give it a normalised copy.
    std::string normal;
    if (!body.empty() && body[0] == '.') {
        normal = "0";
        normal += body;
        // The view now points into `normal`, which therefore has to live outside this block until
        // from_chars is done.
        body = normal;
    }
    auto res = std::from_chars(body.data(), body.data() + body.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        value = OutOfRangeValue(body);
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string NumberText(double value) { return FormatNumber(value); }

std::optional<Decimal> ParseDecimal(std::string_view s) {
    // Success here guarantees at least one digit, so s[0] exists once the spaces are trimmed.
    auto value = ParseNumericText(s);
    if (!value) return std::nullopt;
    // The grammar holds: spaces, an optional sign, digits and a point, an optional exponent.
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    Decimal d;
    d.value = *value;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::size_t e = s.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = s.substr(e + 1);
        bool negativeExponent = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
        // Saturated far beyond any double; the text is at most 400 characters long.
        for (char c : ex)
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1000000000000);
        if (negativeExponent) exponent = -exponent;
        s = s.substr(0, e);
    }
    std::int64_t fractionDigits = 0;
    bool afterPoint = false;
    for (char c : s) {
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint) ++fractionDigits;
        if (c == '0' && d.digits.empty()) continue;  // leading zeros
        d.digits += c;
    }
    // Leading zeros after the point were counted although not stored: 0.050 has three fraction
    // digits and leaves "50" with exponent -3, which the loop below turns into "5" with exponent
    // -2.
    exponent -= fractionDigits;
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++exponent;
    }
    // Sign and exponent keep their defaults here, so that -0.0 and 0e5 compare equal.
    if (d.digits.empty()) return d;  // zero, whatever its sign and exponent
    d.negative = negative;
    d.exponent = exponent;
    return d;
}

namespace {

// The power of ten of a non-zero decimal's leading digit.
std::int64_t TopPlace(const Decimal& d) {
    // For 1.23, stored as "123" with exponent -2, this is -2 + 3 - 1 = 0, the units place.
    return d.exponent + static_cast<std::int64_t>(d.digits.size()) - 1;
}

// The sign of |d| - 1e-7.
int CompareMagnitudeToTolerance(const Decimal& d) {
    if (d.digits.empty()) return -1;
    const std::int64_t top = TopPlace(d);
    if (top != -7) return top < -7 ? -1 : 1;
    // Digits carry no trailing zeros, so at this place only "1" is exactly 1e-7; "15" stands for
    // 1.5e-7 and is larger.
    return d.digits == "1" ? 0 : 1;
}

}  // namespace

bool WithinNumericTolerance(const Decimal& a, const Decimal& b) {
    // With a zero on one side the difference is the other number's magnitude. Zeros must leave
    // here, because TopPlace needs at least one digit.
    if (a.digits.empty()) return CompareMagnitudeToTolerance(b) <= 0;
    if (b.digits.empty()) return CompareMagnitudeToTolerance(a) <= 0;
    if (a == b) return true;
    const bool sameSign = a.negative == b.negative;
    const std::int64_t topA = TopPlace(a), topB = TopPlace(b);
    const std::int64_t low = std::min(a.exponent, b.exponent), high = std::max(topA, topB);
    const auto lengths = static_cast<std::int64_t>(a.digits.size() + b.digits.size());
    // Keeps the buffers below in proportion to the digits instead of the exponents: 1e300 against
    // 1e-300 would otherwise take about 600 places for two digits.
    if (high - low > lengths + 16) {
        // The digits of the two lie far apart: the larger one alone decides, the smaller only
        // tips the balance when the larger is exactly 1e-7.
        const int c = CompareMagnitudeToTolerance(topA > topB ? a : b);
        // At exactly 1e-7 an equal sign means the smaller number is subtracted, leaving less than
        // the tolerance; opposite signs add it and go beyond.
        return c < 0 || (c == 0 && sameSign);
    }
    // Digit by digit, place low + i at index i, one spare place for a carry.
    const auto width = static_cast<std::size_t>(high - low + 2);
    std::string x(width, 0), y(width, 0);
    // Digits are stored highest first, the buffers lowest first and as values 0 to 9. With low =
    // -3, 0.35 puts 5 at index 1 and 3 at index 2.
    auto place = [&](const Decimal& d, std::string& out) {
        for (std::size_t i = 0; i < d.digits.size(); ++i)
            out[static_cast<std::size_t>(d.exponent - low) + d.digits.size() - 1 - i] =
                static_cast<char>(d.digits[i] - '0');
    };
    place(a, x);
    place(b, y);
    // |a - b|: the magnitudes added for opposite signs, the smaller taken from the larger else.
    if (!sameSign) {
        int carry = 0;
        for (std::size_t i = 0; i < width; ++i) {
            int sum = x[i] + y[i] + carry;
            x[i] = static_cast<char>(sum % 10);
            carry = sum / 10;
        }
    } else {
        bool xLarger = true;
        for (std::size_t i = width; i-- > 0;) {
            if (x[i] != y[i]) {
                xLarger = x[i] > y[i];
                break;
            }
        }
        // Taking the smaller from the larger leaves no borrow past the top place.
        if (!xLarger) x.swap(y);
        int borrow = 0;
        for (std::size_t i = 0; i < width; ++i) {
            int diff = x[i] - y[i] - borrow;
            borrow = diff < 0;
            x[i] = static_cast<char>(diff + (borrow ? 10 : 0));
        }
    }
    std::size_t top = width;
    while (top > 0 && x[top - 1] == 0) --top;
    if (top == 0) return true;
    const std::int64_t topPlace = low + static_cast<std::int64_t>(top) - 1;
    // 0.3000001 and 0.3 leave a single 1 at place -7 and go on to the exact checks; a difference
    // whose top place is higher is too large, a lower one is within the tolerance.
    if (topPlace != -7) return topPlace < -7;
    if (x[top - 1] != 1) return false;
    // A leading 1 at place -7 is within the tolerance only if nothing follows it.
    for (std::size_t i = 0; i + 1 < top; ++i)
        if (x[i] != 0) return false;
    return true;
}

std::string NumberText(const Decimal& d) {
    if (d.digits.size() <= 15) return NumberText(d.value);
    // The notation FormatNumber uses: plain from 1e-6 up to 1e21, exponent notation beyond.
    const std::int64_t top = TopPlace(d);
    const std::string& digits = d.digits;
    std::string out = d.negative ? "-" : "";
    if (top >= -6 && top <= 20) {
        // With the digits 1234567890123456, exponent 2 appends "00", exponent -3 gives
        // 1234567890123.456, and exponent -20 (top -5) puts four zeros between "0." and the
        // digits.
        if (d.exponent >= 0) {
            out += digits;
            out.append(static_cast<std::size_t>(d.exponent), '0');
        } else if (top >= 0) {
            auto integerDigits = static_cast<std::size_t>(top + 1);
            out.append(digits, 0, integerDigits);
            out += '.';
            out.append(digits, integerDigits);
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-top - 1), '0');
            out += digits;
        }
        return out;
    }
    // More than 15 digits remain here, so the point is always followed by some.
    out += digits[0];
    out += '.';
    out.append(digits, 1);
    out += top < 0 ? "e-" : "e+";
    std::string power = std::to_string(top < 0 ? -top : top);
    if (power.size() < 2) out += '0';
    out += power;
    return out;
}

std::string ApplyNumberDisplay(std::string_view text, NumberDisplay rule) {
    if (rule == NumberDisplay::Never) return std::string(text);
    // Looks for a literal point: 1.50 is rewritten, while 007 and 1e3 stay as typed under this
    // rule.
    if (rule == NumberDisplay::WithDecimalPoint && text.find('.') == std::string_view::npos)
        return std::string(text);
    auto number = ParseDecimal(text);
    return number ? NumberText(*number) : std::string(text);
}

}  // namespace tavolix
