// Result rows as tab-separated lines.
#include "cli/row_printer.h"

namespace tavolix {

namespace {

void AppendTsvField(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

class TsvPrinter final : public RowPrinter {
  public:
    explicit TsvPrinter(std::FILE* out) : out_(out) {}

    void Print(const ResultRow& row) override {
        line_.clear();
        for (const std::string* value : {&row.index, &row.fileName, &row.filePath, &row.sheetRef,
                                         &row.cellRef, &row.matchedText, &row.contentText.str()}) {
            if (value != &row.index) line_ += '\t';
            AppendTsvField(line_, *value);
        }
        line_ += '\n';
        std::fwrite(line_.data(), 1, line_.size(), out_);
    }

  private:
    std::FILE* out_;
    std::string line_;
};

}  // namespace

std::unique_ptr<RowPrinter> MakeTsvPrinter(std::FILE* out) {
    return std::make_unique<TsvPrinter>(out);
}

}  // namespace tavolix
