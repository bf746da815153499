// The workbook form of the result export, written with libxlsxwriter.
#pragma once

#include <memory>
#include <string>

#include "records/result_export.h"

namespace tavolix {

// A sheet of results: the caption row (bold, frozen, with an autofilter), then one row per result,
// every column a text cell, the columns as wide as their texts (within bounds). Rows past a
// sheet's capacity continue on a further sheet with its own caption row. A text longer than a
// cell may hold is cut to kMaxCellChars characters.
std::unique_ptr<ResultExportWriter> OpenXlsxExport(const std::string& path, std::string* errorText);

}  // namespace tavolix
