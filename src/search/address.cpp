#include "search/address.h"

#include <algorithm>

namespace tavolix {

std::string ColumnLetters(std::int64_t column) {
    std::string letters;
    while (column > 0) {
        std::int64_t r = (column - 1) % 26;
        letters += static_cast<char>('A' + r);
        column = (column - 1) / 26;
    }
    std::reverse(letters.begin(), letters.end());
    return letters;
}

std::string MakeCellAddress(std::int64_t column, std::int64_t row) {
    return ColumnLetters(column) + std::to_string(row);
}

}  // namespace tavolix
