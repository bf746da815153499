// Result rows going out in one of the output forms; each form is a file of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "search/model.h"

namespace tavolix {

// In the order of kRowFormNames.
enum class RowForm { JsonLines, Tsv };
inline constexpr std::string_view kRowFormNames[] = {"json", "tsv"};

class RowPrinter {
  public:
    virtual ~RowPrinter() = default;
    // Rows arrive numbered, in output order, one call at a time.
    virtual void Print(const ResultRow& row) = 0;
    // After the last row; a form written as a whole writes it here.
    virtual void Finish() {}
};

// One JSON object per line, keys in column order: index, fileName, filePath, sheetRef, cellRef,
// matchedText, contentText.
std::unique_ptr<RowPrinter> MakeJsonLinesPrinter(std::FILE* out);
// The seven columns separated by tabs; backslash, tab, LF and CR escaped as \\ \t \n \r.
std::unique_ptr<RowPrinter> MakeTsvPrinter(std::FILE* out);

std::unique_ptr<RowPrinter> MakeRowPrinter(RowForm form, std::FILE* out);

}  // namespace tavolix
