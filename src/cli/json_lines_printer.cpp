// Result rows as JSON Lines.
#include "cli/json_writer.h"
#include "cli/row_printer.h"

namespace tavolix {

namespace {

// Builds each row as one JSON object in a buffer kept between calls, ends it with LF and hands it
// to the stream in a single write; the stream stays the caller's to close.
class JsonLinesPrinter final : public RowPrinter {
  public:
    explicit JsonLinesPrinter(std::FILE* out) : out_(out) {}

    void Print(const ResultRow& row) override {
        line_.clear();
        // JsonWriter appends only, hence the clear above. A fresh writer per row also resets the
        // comma state; a kept one would put a comma before the second object.
        JsonWriter json(line_);
        json.BeginObject()
            .Field("index", row.index)
            .Field("fileName", row.fileName)
            .PathField("filePath", row.filePath)
            .Field("sheetRef", row.sheetRef)
            .Field("cellRef", row.cellRef)
            .Field("matchedText", row.matchedText)
            .Field("contentText", row.contentText)
            .EndObject();
        line_ += '\n';
        std::fwrite(line_.data(), 1, line_.size(), out_);
    }

  private:
    std::FILE* out_;
    std::string line_;  // reused: one allocation for the whole run
};

}  // namespace

std::unique_ptr<RowPrinter> MakeJsonLinesPrinter(std::FILE* out) {
    return std::make_unique<JsonLinesPrinter>(out);
}

}  // namespace tavolix
