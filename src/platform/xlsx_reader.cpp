#include "platform/xlsx_reader.h"

namespace tavolix {

OpenResult OpenXlsxWorkbook(std::unique_ptr<ByteSource>) {
    return {nullptr, {ReadErrorCode::Unsupported, "zip workbooks are not read yet"}};
}

}  // namespace tavolix
