// Result rows going out in one of the output forms; each form is a file of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "search/model.h"

namespace tavolix {

// In the order of kRowFormNames. A workbook (Xlsx) is written to a file only (RowDestination).
enum class RowForm { JsonLines, Tsv, Csv, Xlsx };
inline constexpr std::string_view kRowFormNames[] = {"json", "tsv", "csv", "xlsx"};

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
// UTF-8 with a byte-order mark, a caption line, then one RFC 4180 record per row (CR LF), as the
// window's .csv export writes them.
std::unique_ptr<RowPrinter> MakeCsvPrinter(std::FILE* out);

// Null for Xlsx, which cannot go to a stream.
std::unique_ptr<RowPrinter> MakeRowPrinter(RowForm form, std::FILE* out);

}  // namespace tavolix
