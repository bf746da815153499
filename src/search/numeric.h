// Numeric reading of cell texts and terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolix {

// A decimal number: optional spaces around, an optional sign, digits with an optional decimal
// point (at least one digit), an optional exponent. No hex, no infinities, no thousands marks.
std::optional<double> ParseNumericText(std::string_view text);
inline bool NumericText(std::string_view text) { return ParseNumericText(text).has_value(); }

// The number written back without trailing zeros (1.50 -> 1.5, 2.0 -> 2); NumericText reads
// every text it writes.
std::string NumberText(double value);

// A numeric text as the exact decimal it is written as: a double holds only about 15 significant
// digits, and an 18-digit ID must neither equal its neighbour nor come back changed.
struct Decimal {
    bool negative = false;      // never set for zero
    std::string digits;         // significant digits, no leading or trailing zero; empty for zero
    std::int64_t exponent = 0;  // the value is digits x 10^exponent
    double value = 0;           // nearest double (beyond its range: the largest magnitude or 0)

    // Same number, however it was written (3.50 and 3.5).
    bool operator==(const Decimal& other) const {
        return negative == other.negative && exponent == other.exponent && digits == other.digits;
    }
};

// Same grammar as ParseNumericText.
std::optional<Decimal> ParseDecimal(std::string_view text);

// Whether the numbers differ by at most 1e-7, decided on the decimals as written (0.3000001 is
// within the tolerance of 0.3 although their doubles are a little further apart).
bool WithinNumericTolerance(const Decimal& a, const Decimal& b);

// NumberText of the number: the double's text for up to 15 significant digits, the exact decimal
// in the same notation beyond.
std::string NumberText(const Decimal& number);

enum class NumberDisplay { Always, WithDecimalPoint, Never };

std::string ApplyNumberDisplay(std::string_view text, NumberDisplay rule);

}  // namespace tavolix
