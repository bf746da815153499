// Reader of binary workbooks: .xls (BIFF8, BIFF5) and OLE2 .et files in compound files, and the
// plain record streams of the older versions (BIFF2, BIFF3, BIFF4 sheets and BIFF4 workbooks).
#pragma once

#include <memory>

#include "platform/byte_source.h"
#include "platform/workbook_reader.h"

namespace tavolix {

// The files of the oldest versions hold one sheet without a name; the office names it after the
// file, which `oneSheetName` is.
OpenResult OpenXlsWorkbook(std::unique_ptr<ByteSource> source,
                           const std::string& oneSheetName = "Sheet1");

// True when the first bytes are the beginning record of a plain workbook or sheet stream.
bool LooksLikeBiffStream(const unsigned char* head, std::size_t n);
OpenResult OpenBiffStreamWorkbook(std::unique_ptr<ByteSource> source,
                                  const std::string& oneSheetName = "Sheet1");

}  // namespace tavolix
