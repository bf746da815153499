// Result lines of a record in UTF-8, so that a whole section is converted to GB18030 at once.
#pragma once

#include <string>
#include <string_view>

#include "search/model.h"

namespace tavolix {

// FormatResultLine before the conversion: appends the line (no line end) to `out`.
void AppendResultLineUtf8(const ResultRow& row, std::string& out);
// ParseResultLine after the conversion.
ResultRow ParseResultLineUtf8(std::string_view line);

}  // namespace tavolix
