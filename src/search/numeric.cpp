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
    std::size_t e = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = body.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
        for (char c : ex) exponent = std::min<long long>(exponent * 10 + (c - '0'), 100000);
        if (neg) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0.0;
    long long intDigits = point == std::string_view::npos ? static_cast<long long>(mantissa.size())
                                                          : static_cast<long long>(point);
    long long magnitude = intDigits - static_cast<long long>(first) + exponent;
    return magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
}

}  // namespace

std::optional<double> ParseNumericText(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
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
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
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

std::string ApplyNumberDisplay(std::string_view text, NumberDisplay rule) {
    if (rule == NumberDisplay::Never) return std::string(text);
    if (rule == NumberDisplay::WithDecimalPoint && text.find('.') == std::string_view::npos)
        return std::string(text);
    auto value = ParseNumericText(text);
    return value ? NumberText(*value) : std::string(text);
}

}  // namespace tavolix
