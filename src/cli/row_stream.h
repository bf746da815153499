// Rows of a run going to a printer as files finish: numbered, counted, with progress on a terminal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "cli/row_printer.h"
#include "search/search_run.h"

namespace tavolix {

class RowStream {
  public:
    // `printer` null: rows are only counted (the not-found list comes from the run's summary).
    RowStream(RowPrinter* printer, std::size_t fileCount);
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    SearchCallbacks Callbacks();
    // After the run: the progress line cleared, the printer finished, standard output flushed.
    void Finish();

    std::size_t Rows() const { return rows_; }
    // Files that gave their open-failure row.
    std::size_t Unopened() const { return unopened_; }

  private:
    RowPrinter* printer_;
    std::size_t files_;
    bool progress_;
    bool finished_ = false;
    std::mutex progressMutex_;
    std::size_t started_ = 0;
    // Only the thread delivering rows touches these.
    std::size_t rows_ = 0;
    std::size_t unopened_ = 0;
};

// "N paths missing or unreadable, M files could not be opened" (empty when all went well).
std::string RunSummary(std::size_t unreadablePaths, std::size_t unopenedFiles);

// Names on standard error a worksheet the reader could read only in part.
void SayPartlyRead(const std::string& path, const std::string& sheetRef, const ReadError& error);

}  // namespace tavolix
