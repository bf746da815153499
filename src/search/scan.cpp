#include "search/scan.h"

#include <sys/stat.h>

#include <memory>

#include "search/address.h"
#include "search/numeric.h"

namespace tavolix {

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Status(ScanContext& ctx, const std::string& text) {
    if (ctx.status) ctx.status(text);
}

ResultRow HitRow(const std::string& path, const std::string& sheetRef, std::string cellRef,
                 std::string matched, std::string content) {
    return {"",
            FileNameOf(path),
            path,
            sheetRef,
            std::move(cellRef),
            std::move(matched),
            std::move(content)};
}

// Whole-row texts need the sheet's field count, which a streamed sheet knows only at its end, so
// such hits keep their row's cells until then.
struct PendingRow {
    std::size_t rowIndex;  // in the output vector
    std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::string>>> cells;
    bool numbersAsNumberText;
};

class QuerySheetScanner final : public RowSink {
  public:
    QuerySheetScanner(const std::string& path, bool xlsxKind, std::string sheetRef,
                      ScanContext& ctx, std::vector<ResultRow>& out)
        : path_(path), xlsxKind_(xlsxKind), sheetRef_(std::move(sheetRef)), ctx_(ctx), out_(out) {}

    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        std::shared_ptr<std::vector<std::pair<std::uint32_t, std::string>>> rowCopy;
        for (const auto& cell : cells) {
            if (cell.overflows) {
                Status(ctx_,
                       xlsxKind_ ? std::string(kOverlongXlsxText) : path_ + " 单元格内容超长");
                out_.push_back(OverlongRow(path_, xlsxKind_, sheetRef_,
                                           MakeCellAddress(cell.column, row),
                                           std::string(cell.text)));
                continue;
            }
            ctx_.queryMatcher->Match(cell.text, hits_);
            for (const auto& hit : hits_) {
                std::string content;
                if (ctx_.options.wholeRow) {
                    if (!rowCopy) {
                        rowCopy =
                            std::make_shared<std::vector<std::pair<std::uint32_t, std::string>>>();
                        rowCopy->reserve(cells.size());
                        for (const auto& c : cells)
                            rowCopy->emplace_back(c.column, std::string(c.text));
                    }
                    pending_.push_back({out_.size(), rowCopy, xlsxKind_ && hit.numeric});
                } else {
                    content = ApplyNumberDisplay(cell.text, DisplayRule(hit));
                }
                out_.push_back(HitRow(path_, sheetRef_, MakeCellAddress(cell.column, row),
                                      ctx_.queryMatcher->MatchedText(hit), std::move(content)));
            }
        }
    }

    void Finish(std::uint32_t fieldCount) {
        for (const auto& p : pending_) {
            std::string text;
            std::uint32_t field = 1;
            for (const auto& [column, value] : *p.cells) {
                for (; field < column; ++field) text += TermSeparator;
                if (p.numbersAsNumberText)
                    text += ApplyNumberDisplay(value, NumberDisplay::Always);
                else
                    text += value;
                text += TermSeparator;
                field = column + 1;
            }
            for (; field <= fieldCount; ++field) text += TermSeparator;
            if (!text.empty()) text.pop_back();
            out_[p.rowIndex].contentText = std::move(text);
        }
        pending_.clear();
    }

  private:
    NumberDisplay DisplayRule(const TermHit& hit) const {
        if (!ctx_.options.exactMatch)
            return xlsxKind_ ? NumberDisplay::Always : NumberDisplay::WithDecimalPoint;
        if (hit.numeric) return xlsxKind_ ? NumberDisplay::WithDecimalPoint : NumberDisplay::Always;
        return NumberDisplay::Never;
    }

    const std::string& path_;
    bool xlsxKind_;
    std::string sheetRef_;
    ScanContext& ctx_;
    std::vector<ResultRow>& out_;
    std::vector<TermHit> hits_;
    std::vector<PendingRow> pending_;
};

}  // namespace

bool IsXlsxKind(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    return ext == "xlsx";
}

void ScanFileByQuery(const std::string& path, bool xlsxKind, ScanContext& ctx,
                     std::vector<ResultRow>& out) {
    if (!FileExists(path)) {
        if (!xlsxKind) {
            Status(ctx, path + " 文件不存在");
            out.push_back(MissingFileRow(path));
        }
        return;
    }
    std::vector<std::string> names;
    if (!ctx.table->ListSheets(path, names)) {
        ScanFileByAutomation(path, ctx, out);
        return;
    }
    for (std::size_t s = 0; s < names.size(); ++s) {
        QuerySheetScanner scanner(
            path, xlsxKind, FormatSheetRef(static_cast<long long>(s + 1), names[s]), ctx, out);
        SheetReadResult result = ctx.table->RunSheetQuery(s, scanner);
        scanner.Finish(result.extent.columns);
    }
    ctx.table->CloseQuery();
}

void ScanFileByAutomation(const std::string& path, ScanContext& ctx, std::vector<ResultRow>& out) {
    AutomationBackend* app = ctx.automation.backend;
    std::unique_lock<std::mutex> lock;
    if (ctx.automation.mutex) lock = std::unique_lock<std::mutex>(*ctx.automation.mutex);
    if (!app || !app->OpenWorkbook(path)) {
        out.push_back(OpenFailureRow(path));
        return;
    }
    Status(ctx, path);
    TermMatcher& matcher = *ctx.automationMatcher;
    std::vector<TermHit> hits;
    const int sheets = app->SheetCount();
    for (int s = 1; s <= sheets; ++s) {
        app->SelectSheet(s);
        const UsedRange used = app->ReadUsedRange();
        const std::string sheetRef = FormatSheetRef(s, app->SheetName());
        for (std::int64_t row = used.firstRow; row <= used.lastRow; ++row) {
            for (std::int64_t column = used.firstColumn; column <= used.lastColumn; ++column) {
                std::string text = app->CellText(column, row);
                matcher.Match(text, hits);
                for (const auto& hit : hits) {
                    std::string content;
                    if (ctx.options.wholeRow) {
                        for (std::int64_t c = used.firstColumn; c <= used.lastColumn; ++c) {
                            content += app->CellText(c, row);
                            content += TermSeparator;
                        }
                        if (!content.empty()) content.pop_back();
                    } else {
                        content = text;
                    }
                    out.push_back(HitRow(path, sheetRef, MakeCellAddress(column, row),
                                         matcher.MatchedText(hit), std::move(content)));
                }
            }
        }
    }
    app->CloseWorkbook();
}

}  // namespace tavolix
