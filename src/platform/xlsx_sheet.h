// A worksheet part of a zip workbook read into a row sink: rows and cells of the usual shape
// straight from the inflated bytes, anything else through the XML tokenizer.
#pragma once

#include <string>
#include <vector>

#include "platform/cell_format.h"
#include "platform/workbook_reader.h"
#include "platform/xlsx_parts.h"
#include "platform/zip_archive.h"

namespace tavolix::xlsx {

// What a sheet's cells take from their workbook; it outlives the reading.
struct SheetSources {
    const SharedStrings& strings;
    const ReadError& stringsError;            // set when the table was read only in part
    const std::vector<DateKind>& styleKinds;  // by cell format, from the styles part
    bool date1904 = false;
};

// Streams the rows of the sheet part `part` into `sink`; the error is set when the sheet could be
// read only in part (the rows up to the damage are delivered).
SheetReadResult ReadSheetPart(const ZipReader& zip, const std::string& part,
                              const SheetSources& workbook, RowSink& sink);

}  // namespace tavolix::xlsx

namespace tavolix {

// Whether the calling thread reads sheets by the direct path for rows and cells of the usual
// shape (the default) or by the general XML tokenizer alone. Both give the same rows; the fuzz
// target compares them.
void SetDirectSheetReading(bool on);

}  // namespace tavolix
