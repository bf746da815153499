// Numeric reading of cell texts and terms.
#pragma once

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

enum class NumberDisplay { Always, WithDecimalPoint, Never };

std::string ApplyNumberDisplay(std::string_view text, NumberDisplay rule);

}  // namespace tavolix
