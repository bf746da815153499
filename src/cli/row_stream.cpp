// Handing a run's rows to a printer in file order.
#include "cli/row_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/path_text.h"

namespace tavolix {

namespace {

// Passes a run's rows to a printer as they arrive, numbering them from 1 and counting those that
// stand for a file that could not be opened. When stderr is a terminal it also keeps a progress
// line there. Finish ends the run once, whether called directly or by the destructor.
bool IsOpenFailure(const ResultRow& row) {
    return row.contentText.str() == kOpenFailureText && row.sheetRef == "-" && row.cellRef == "-";
}

}  // namespace

RowStream::RowStream(RowPrinter* printer, std::size_t fileCount)
    : printer_(printer), files_(fileCount), progress_(::isatty(STDERR_FILENO) == 1) {}

RowStream::~RowStream() { Finish(); }

SearchCallbacks RowStream::Callbacks() {
    // The callbacks capture `this`, so the RowStream must outlive the search that uses them.
    SearchCallbacks callbacks;
    if (progress_) {
        callbacks.status = [this](const std::string& text) {
            // Keeps the count and the line that shows it together when calls overlap.
            std::lock_guard<std::mutex> lock(progressMutex_);
            ++started_;
            // Returns to the line's start and clears it, so a shorter name leaves no remains. The
            // cap keeps the count from passing the total.
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", std::min(started_, files_), files_,
                         PathText(text).c_str());
            std::fflush(stderr);
        };
    }
    callbacks.rows = [this](std::size_t, std::vector<ResultRow>& rows) {
        for (auto& row : rows) {
            ++rows_;
            // Counted before the printer test, so the totals are right without a printer too.
            if (IsOpenFailure(row)) ++unopened_;
            if (!printer_) continue;
            row.index = std::to_string(rows_);
            printer_->Print(row);
        }
    };
    return callbacks;
}

void RowStream::Finish() {
    if (finished_) return;
    finished_ = true;
    if (progress_) std::fprintf(stderr, "\r\033[K");
    if (printer_) printer_->Finish();
    std::fflush(stdout);
}

std::string RunSummary(std::size_t unreadablePaths, std::size_t unopenedFiles) {
    std::string text;
    // Zero counts are left out: 2 and 1 give "2 paths missing or unreadable, 1 file could not be
    // opened", and two zeros give an empty text.
    auto add = [&](std::size_t n, const char* one, const char* many) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + (n == 1 ? one : many);
    };
    add(unreadablePaths, " path missing or unreadable", " paths missing or unreadable");
    add(unopenedFiles, " file could not be opened", " files could not be opened");
    return text;
}

void SayPartlyRead(const std::string& path, const std::string& sheetRef, const ReadError& error) {
    std::fprintf(stderr, "tavolix: %s: sheet %s: read only in part: %s\n", PathText(path).c_str(),
                 sheetRef.c_str(), ReadErrorText(error).c_str());
}

}  // namespace tavolix
