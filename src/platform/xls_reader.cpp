#include "platform/xls_reader.h"

namespace tavolix {

OpenResult OpenXlsWorkbook(std::unique_ptr<ByteSource>) {
    return {nullptr, {ReadErrorCode::Unsupported, "compound-file workbooks are not read yet"}};
}

}  // namespace tavolix
