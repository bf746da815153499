/*
 * Opens a workbook to list its sheets and keeps the reader, so that queries by index read from the
 * same open file until it is closed or another listing starts.
 */
#include "search/backend.h"

namespace tavolix {

bool ReaderTableBackend::ListSheets(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    reader_.reset();
    OpenResult opened = OpenWorkbookFile(path);
    lastError_ = opened.error;
    if (!opened.reader) return false;
    if (opened.reader->SheetNames().empty()) {
        lastError_ = {ReadErrorCode::NoWorksheet, path};
        return false;
    }
    reader_ = std::move(opened.reader);
    names = reader_->SheetNames();
    return true;
}

SheetReadResult ReaderTableBackend::RunSheetQuery(std::size_t index, RowSink& sink) {
    // Indexes count from 0: with 3 sheets, 3 is refused, as is every index after CloseQuery().
    if (!reader_ || index >= reader_->SheetNames().size())
        return {{}, {ReadErrorCode::Damaged, "no such table"}};
    return reader_->ReadSheet(index, sink);
}

void ReaderTableBackend::CloseQuery() { reader_.reset(); }

}  // namespace tavolix
