// Cell addresses in A1 notation.
#pragma once

#include <cstdint>
#include <string>

namespace tavolix {

// Bijective base 26: 1 -> A, 26 -> Z, 27 -> AA, 703 -> AAA. Empty for numbers below 1.
std::string ColumnLetters(std::int64_t column);
std::string MakeCellAddress(std::int64_t column, std::int64_t row);

}  // namespace tavolix
