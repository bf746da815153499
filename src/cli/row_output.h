// Where a command's rows go: standard output, or with --output a file that replaces an existing
// one only once it is complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/row_printer.h"

namespace tavolix {

// Throws UsageError when `output` (the value of `option`) names one of the files the command reads
// (the same file by any name): it would be lost to the rows written over it.
void RefuseOutputOverInput(const std::string& option, const std::string& output,
                           const std::vector<std::string>& inputs);

// Throws UsageError when two outputs name the same plain file, existing or not: the one written
// last would replace the other.
void RefuseOutputsOnOneFile(const std::string& optionA, const std::string& a,
                            const std::string& optionB, const std::string& b);

class ResultExportWriter;

class RowDestination {
  public:
    // `path` empty: standard output. Throws UsageError for a workbook without a file, and
    // CommandFailure when the file cannot be started.
    RowDestination(RowForm form, const std::string& path);
    ~RowDestination();
    RowDestination(const RowDestination&) = delete;
    RowDestination& operator=(const RowDestination&) = delete;

    RowPrinter* Printer() { return printer_.get(); }
    // After the last row (and the printer's Finish): puts the file in place. Throws
    // CommandFailure naming the file when it cannot be written; an existing file then stays.
    void Commit();

  private:
    std::string path_;
    std::unique_ptr<RowPrinter> printer_;
    // A file of the export forms, or the text of the stream forms gathered for the file.
    ResultExportWriter* export_ = nullptr;
    std::FILE* memory_ = nullptr;
    char* memoryBytes_ = nullptr;
    std::size_t memorySize_ = 0;
};

}  // namespace tavolix
