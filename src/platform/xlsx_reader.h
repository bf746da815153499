// Reader of zip workbooks: .xlsx, .xlsm and zip .et files.
#pragma once

#include <memory>

#include "platform/byte_source.h"
#include "platform/workbook_reader.h"

namespace tavolix {

OpenResult OpenXlsxWorkbook(std::unique_ptr<ByteSource> source);

}  // namespace tavolix
