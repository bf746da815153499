// Reader of compound-file workbooks: .xls (BIFF8, BIFF5) and OLE2 .et files.
#pragma once

#include <memory>

#include "platform/byte_source.h"
#include "platform/workbook_reader.h"

namespace tavolix {

OpenResult OpenXlsWorkbook(std::unique_ptr<ByteSource> source);

}  // namespace tavolix
