// Rows to standard output or to a file put in place when complete.
#include "cli/row_output.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "cli/args.h"
#include "platform/path_text.h"
#include "records/replacing_file.h"
#include "records/result_export.h"

namespace tavolix {

// Checks and opens the place where a command's rows go. The two Refuse functions are for use
// before a RowDestination exists, as opening one may already touch the file. A RowDestination then
// takes one of three routes: straight to standard output, into an export writer, or into a memory
// stream whose text Commit writes to the file. The caller prints, calls the printer's Finish, then
// Commit; without Commit, text gathered in memory is dropped.
void RefuseOutputOverInput(const std::string& option, const std::string& output,
                           const std::vector<std::string>& inputs) {
    struct stat out {};
    // Only an existing regular file can lose content here, so a new name, a pipe or a device
    // passes.
    if (output.empty() || ::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (const std::string& input : inputs) {
        struct stat in {};
        // Device and inode identify the file itself, so a symbolic or hard link to an input is
        // caught too. An input that stat cannot reach is passed over.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw UsageError{option + " " + PathText(output) + " is a file this command reads (" +
                             PathText(input) + "); nothing was done"};
    }
}

void RefuseOutputsOnOneFile(const std::string& optionA, const std::string& a,
                            const std::string& optionB, const std::string& b) {
    if (a.empty() || b.empty()) return;
    struct stat sa {};
    struct stat sb {};
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    bool same = false;
    if (hasA && hasB) {
        // A pipe or a device may well take both.
        same = S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    } else if (!hasA && !hasB) {
        // With neither file there, no inodes exist to compare, so the normalised paths are:
        // /tmp/./a.csv and /tmp/a.csv match. An error on either side counts as different. If just
        // one file exists, `same` stays false.
        std::error_code ea, eb;
        const auto pa = std::filesystem::weakly_canonical(a, ea);
        const auto pb = std::filesystem::weakly_canonical(b, eb);
        same = !ea && !eb && pa == pb;
    }
    if (same)
        throw UsageError{optionA + " and " + optionB + " name the same file (" + PathText(a) +
                         "); nothing was done"};
}

namespace {

// The window's export forms as a printer: rows go to the export writer.
class ExportPrinter final : public RowPrinter {
  public:
    explicit ExportPrinter(std::unique_ptr<ResultExportWriter> writer)
        : writer_(std::move(writer)) {}
    void Print(const ResultRow& row) override { writer_->Add(row); }
    // Lets RowDestination finish the writer in Commit; the printer's own Finish is inherited and
    // does nothing.
    ResultExportWriter& Writer() { return *writer_; }

  private:
    std::unique_ptr<ResultExportWriter> writer_;
};

}  // namespace

RowDestination::RowDestination(RowForm form, const std::string& path) : path_(path) {
    if (path.empty()) {
        if (form == RowForm::Xlsx) {
            throw UsageError{"--format xlsx writes a workbook: name its file with --output FILE"};
        }
        printer_ = MakeRowPrinter(form, stdout);
        return;
    }
    if (form == RowForm::Xlsx || form == RowForm::Csv) {
        std::string reason;
        auto writer = OpenResultExport(
            form == RowForm::Xlsx ? ExportFormat::Xlsx : ExportFormat::Csv, path, &reason);
        if (!writer) throw CommandFailure{"cannot write " + PathText(path) + ": " + reason};
        auto printer = std::make_unique<ExportPrinter>(std::move(writer));
        // A borrowed pointer, valid as long as printer_ lives. It is taken before the move because
        // RowPrinter has no Writer().
        export_ = &printer->Writer();
        printer_ = std::move(printer);
        return;
    }
    memory_ = ::open_memstream(&memoryBytes_, &memorySize_);
    if (memory_ == nullptr) throw CommandFailure{"out of memory"};
    printer_ = MakeRowPrinter(form, memory_);
}

RowDestination::~RowDestination() {
    // The order matters: the printer holds the stream, and closing the stream may still write to
    // the buffer, so the buffer is freed last. Freeing null does nothing.
    printer_.reset();
    if (memory_ != nullptr) std::fclose(memory_);
    std::free(memoryBytes_);
}

void RowDestination::Commit() {
    std::string reason;
    if (export_ != nullptr) {
        if (!export_->Finish(&reason))
            throw CommandFailure{"cannot write " + PathText(path_) + ": " + reason};
        return;
    }
    // Standard output was written directly, so nothing is left to put in place.
    if (memory_ == nullptr) return;
    // The buffer's address and size are settled only by a flush or close, so this precedes their
    // use below. Clearing the pointer keeps the destructor from closing the stream again.
    std::fclose(memory_);
    memory_ = nullptr;
    ReplacingFile file(path_);
    file.Write(std::string_view(memoryBytes_, memorySize_));
    if (!file.Commit())
        throw CommandFailure{"cannot write " + PathText(path_) + ": " + file.ErrorText()};
}

}  // namespace tavolix
