// Result rows as comma-separated text on a stream.
#include "cli/row_printer.h"
#include "records/result_export.h"

namespace tavolix {

namespace {

// Writes a byte-order mark and the caption record from the constructor, then one CSV record per
// Print, on a stream it neither flushes nor closes.
class CsvPrinter final : public RowPrinter {
  public:
    explicit CsvPrinter(std::FILE* out) : out_(out) {
        std::array<std::string_view, 7> captions;
        for (std::size_t i = 0; i < captions.size(); ++i) captions[i] = kResultColumnCaptions[i];
        // The captions go out before a row is known, so a run without rows still leaves a header.
        Write("\xEF\xBB\xBF" + FormatCsvRecord(captions));
    }

    void Print(const ResultRow& row) override { Write(FormatCsvRecord(ResultColumns(row))); }

  private:
    void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

    std::FILE* out_;
};

}  // namespace

std::unique_ptr<RowPrinter> MakeCsvPrinter(std::FILE* out) {
    return std::make_unique<CsvPrinter>(out);
}

}  // namespace tavolix
