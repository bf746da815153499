// Reader of zip workbooks: .xlsx, .xlsm and zip .et files.
#pragma once

#include <memory>

#include "platform/byte_source.h"
#include "platform/workbook_reader.h"

namespace tavolix {

OpenResult OpenXlsxWorkbook(std::unique_ptr<ByteSource> source);

// Whether the calling thread reads sheets by the direct path for rows and cells of the usual
// shape (the default) or by the general XML tokenizer alone. Both give the same rows; tests
// and the fuzz target compare them.
void SetDirectSheetReading(bool on);

}  // namespace tavolix
