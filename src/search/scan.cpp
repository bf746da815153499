/*
 * Searches one file and turns its matching cells into result rows, through one of two readers. The
 * table query pushes a sheet's rows into a sink that matches them as they arrive; the office
 * automation is asked for its cells one at a time, and takes over a file whose sheets the query
 * cannot list. Both paths hand finished rows to RowOutput with the index of the matching term, or
 * with kNoTerm for rows that report a condition, such as a missing file or an overlong cell. The
 * matchers, the callbacks and the memory budget for held rows come from the ScanContext.
 */
#include "search/scan.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "search/address.h"
#include "search/numeric.h"

namespace tavolix {

namespace {

// Whatever stat can reach counts, a directory included; any failure of stat counts as absent.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Status(ScanContext& ctx, const std::string& text) {
    if (ctx.status) ctx.status(text);
}

// The index column stays empty here. The braces fill ResultRow by position, so the order must
// follow its declaration.
ResultRow HitRow(const std::string& path, const std::string& sheetRef, std::string cellRef,
                 std::string matched, SharedText content) {
    return {"",
            FileNameOf(path),
            path,
            sheetRef,
            std::move(cellRef),
            std::move(matched),
            std::move(content)};
}

// Lets the rows of repeated long cell texts (one shared string in a thousand cells) share one
// copy; short texts are cheaper to copy than to look up.
class TextShare {
  public:
    // Looks through the eight texts kept last and returns the shared copy on a match. Otherwise
    // the new text takes the next slot in turn, so the ninth distinct long text replaces the
    // first. Slots not yet filled have size 0 and cannot match, since texts below 64 bytes have
    // already returned.
    SharedText Get(std::string_view text) {
        if (text.size() < kShareFrom) return SharedText(text);
        for (const auto& kept : kept_)
            if (kept.size() == text.size() &&
                std::memcmp(kept.str().data(), text.data(), text.size()) == 0)
                return kept;
        SharedText shared(text);
        kept_[next_++ % kept_.size()] = shared;
        return shared;
    }

  private:
    static constexpr std::size_t kShareFrom = 64;
    std::array<SharedText, 8> kept_;
    std::size_t next_ = 0;
};

// The 内容信息 text of a hit with wholeRow off under a number display rule.
SharedText CellContent(std::string_view text, NumberDisplay rule, TextShare& share) {
    // A numeric text is rewritten by the rule, so it bypasses the share; under Never, or when it
    // is not a number, the text goes out as it was read.
    if (rule != NumberDisplay::Never && NumericText(text))
        return SharedText(ApplyNumberDisplay(text, rule));
    return share.Get(text);
}

using RowCells = std::vector<std::pair<std::uint32_t, std::string>>;

// The whole-row text of a record: every field up to `fieldCount`, each followed by one
// separator, the last separator removed.
template <typename Cells, typename TextOf>
std::string RowText(const Cells& cells, TextOf textOf, std::uint32_t fieldCount, bool numbers) {
    // Expects cells in ascending column order, columns counted from 1; cells that are absent
    // become empty fields. With "a" in column 1, "b" in column 3 and a fieldCount of 4, writing |
    // for the separator, the loops build "a||b||" and the final pop leaves "a||b|": three
    // separators for four fields.
    std::string text;
    std::uint32_t field = 1;
    for (const auto& cell : cells) {
        const auto [column, value] = textOf(cell);
        for (; field < column; ++field) text += TermSeparator;
        if (numbers)
            text += ApplyNumberDisplay(value, NumberDisplay::Always);
        else
            text += value;
        text += TermSeparator;
        field = column + 1;
    }
    for (; field <= fieldCount; ++field) text += TermSeparator;
    if (!text.empty()) text.pop_back();
    return text;
}

// Scans one sheet of the table query. A whole-row text needs the sheet's field count, which a
// streamed sheet knows only at its end: without it, whole-row hits (and the rows between them)
// are held until the end of the sheet, within a budget; a sheet that exceeds it is read a
// second time with the count known, its rows then going out as they are found.
class QuerySheetScanner final : public RowSink {
  public:
    // Keeps references to the path, the sheet reference, the context and the output, so these must
    // outlive the scanner. Rows are held only for whole-row output with no count given; hence a
    // scanner that is not holding has a field count whenever wholeRow is on.
    QuerySheetScanner(const std::string& path, bool xlsxKind, const std::string& sheetRef,
                      ScanContext& ctx, RowOutput& out, std::optional<std::uint32_t> fieldCount)
        : path_(path),
          xlsxKind_(xlsxKind),
          sheetRef_(sheetRef),
          ctx_(ctx),
          out_(out),
          fieldCount_(fieldCount),
          holding_(ctx.options.wholeRow && !fieldCount) {}

    // Once the budget is exceeded the remaining rows are ignored, but the read runs on to the
    // sheet's end, which yields the column count the second read needs.
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        if (overflowed_) return;
        std::shared_ptr<const RowCells> rowCells;  // held whole-row hits of this row share it
        std::array<SharedText, 2> rowTexts;        // by "numbers as number texts"
        for (const auto& cell : cells) {
            if (cell.overflows) {
                Status(ctx_,
                       xlsxKind_ ? std::string(kOverlongXlsxText) : path_ + " 单元格内容超长");
                // An overlong cell is reported instead of being matched. Its row goes through Emit
                // like a hit, so that while holding it keeps its place among the held rows; null
                // cells mark its content as already final.
                Emit(OverlongRow(path_, xlsxKind_, sheetRef_, MakeCellAddress(cell.column, row),
                                 std::string(cell.text)),
                     RowOutput::kNoTerm, false, nullptr);
                if (overflowed_) return;
                continue;
            }
            if (!ctx_.queryMatcher->MayMatch(cell.text)) continue;
            ctx_.queryMatcher->Match(cell.text, hits_);
            // Reuse is sound because DisplayRule depends on the hit only under exactMatch, and
            // then a cell has at most one hit.
            std::optional<SharedText> content;  // the same for every term of the cell
            for (const auto& hit : hits_) {
                ResultRow r = HitRow(path_, sheetRef_, MakeCellAddress(cell.column, row),
                                     ctx_.queryMatcher->MatchedText(hit), {});
                // Picks one of two whole-row texts: index 1 with numbers rewritten, index 0 with
                // the texts as read. Two hits in the same row may need different ones, so each is
                // built on first use.
                const bool numbers = xlsxKind_ && hit.numeric;
                if (!ctx_.options.wholeRow) {
                    if (!content) content = CellContent(cell.text, DisplayRule(hit), share_);
                    r.contentText = *content;
                } else if (!holding_) {
                    SharedText& text = rowTexts[numbers];
                    if (text.empty())
                        text = RowText(
                            cells,
                            [](const CellValue& c) {
                                return std::pair{c.column, c.text};
                            },
                            *fieldCount_, numbers);
                    r.contentText = text;
                } else if (!rowCells) {
                    // Held rows get their text after this call has returned, so the row's cells
                    // are copied, once for all its hits. The copy is charged to the budget here,
                    // also once, while Emit charges each result row.
                    auto copy = std::make_shared<RowCells>();
                    copy->reserve(cells.size());
                    for (const auto& c : cells) copy->emplace_back(c.column, std::string(c.text));
                    for (const auto& [column, value] : *copy) heldBytes_ += value.capacity() + 16;
                    rowCells = std::move(copy);
                }
                Emit(std::move(r), hit.term, hit.numeric, rowCells);
                if (overflowed_) return;
            }
        }
    }

    // The sheet's end: held rows get their whole-row texts and go out.
    void Finish(std::uint32_t fieldCount) {
        // Hits of one row lie next to each other in held_, so remembering the last row's texts is
        // enough to build each text once. Comparing raw pointers works because held_ keeps every
        // copy alive until the loop ends, so no address can be reused by another row.
        const RowCells* lastCells = nullptr;
        std::array<SharedText, 2> lastTexts;
        for (auto& h : held_) {
            if (h.cells) {
                const bool numbers = xlsxKind_ && h.numericMatch;
                if (h.cells.get() != lastCells) {
                    lastCells = h.cells.get();
                    lastTexts = {};
                }
                SharedText& text = lastTexts[numbers];
                if (text.empty())
                    text = RowText(
                        *h.cells,
                        [](const std::pair<std::uint32_t, std::string>& c) {
                            return std::pair<std::uint32_t, std::string_view>{c.first, c.second};
                        },
                        fieldCount, numbers);
                h.row.contentText = text;
            }
            out_.Add(std::move(h.row), h.term, h.numericMatch);
        }
        held_.clear();
    }

    // The held rows outgrew the budget and were dropped: the sheet must be read again.
    bool Overflowed() const { return overflowed_; }

  private:
    struct Held {
        ResultRow row;
        std::uint32_t term;
        bool numericMatch;
        std::shared_ptr<const RowCells> cells;  // null: the row is complete as it is
    };

    // Sends the row straight out, or queues it while holding. Passing the budget drops the whole
    // queue and frees its memory; as nothing of the sheet has gone out by then, reading it again
    // repeats no row. Callers must check overflowed_ afterwards and stop.
    void Emit(ResultRow row, std::uint32_t term, bool numericMatch,
              std::shared_ptr<const RowCells> cells) {
        if (!holding_) {
            out_.Add(std::move(row), term, numericMatch);
            return;
        }
        // Must be measured before the row is moved from on the next line.
        heldBytes_ += ApproximateBytes(row);
        held_.push_back({std::move(row), term, numericMatch, std::move(cells)});
        if (heldBytes_ > ctx_.holdBudget) {
            overflowed_ = true;
            held_.clear();
            held_.shrink_to_fit();
        }
    }

    // Without exactMatch the file kind alone decides. With it, a numeric hit takes the opposite
    // rule for its kind (xlsx WithDecimalPoint, others Always), and a hit on the text itself
    // leaves the cell unchanged.
    NumberDisplay DisplayRule(const TermHit& hit) const {
        if (!ctx_.options.exactMatch)
            return xlsxKind_ ? NumberDisplay::Always : NumberDisplay::WithDecimalPoint;
        if (hit.numeric) return xlsxKind_ ? NumberDisplay::WithDecimalPoint : NumberDisplay::Always;
        return NumberDisplay::Never;
    }

    const std::string& path_;
    bool xlsxKind_;
    const std::string& sheetRef_;
    ScanContext& ctx_;
    RowOutput& out_;
    std::optional<std::uint32_t> fieldCount_;
    bool holding_;
    bool overflowed_ = false;
    std::vector<TermHit> hits_;
    std::vector<Held> held_;
    // Never reset: a scanner serves a single read of a single sheet, so the budget applies per
    // sheet.
    std::size_t heldBytes_ = 0;
    TextShare share_;
};

}  // namespace

bool IsXlsxKind(std::string_view path) {
    // The comparison respects case, so "a.xlsx" is of this kind and "a.XLSX" is not. A path
    // without a dot is compared whole.
    std::size_t dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    return ext == "xlsx";
}

void ScanFileByQuery(const std::string& path, bool xlsxKind, ScanContext& ctx, RowOutput& out) {
    if (!FileExists(path)) {
        // A missing xlsx file gives neither a status nor a row; for other kinds both are given.
        if (!xlsxKind) {
            Status(ctx, path + " 文件不存在");
            out.Add(MissingFileRow(path), RowOutput::kNoTerm, false);
        }
        return;
    }
    std::vector<std::string> names;
    if (!ctx.table->ListSheets(path, names)) {
        ScanFileByAutomation(path, ctx, out);
        return;
    }
    for (std::size_t s = 0; s < names.size(); ++s) {
        // Sheet references count from 1, while the query takes the index from 0.
        const std::string sheetRef = FormatSheetRef(static_cast<long long>(s + 1), names[s]);
        QuerySheetScanner scanner(path, xlsxKind, sheetRef, ctx, out, std::nullopt);
        SheetReadResult result = ctx.table->RunSheetQuery(s, scanner);
        // An error does not end the file: the hits gathered so far still go out, and the next
        // sheets are still read.
        if (result.error && ctx.partlyRead) ctx.partlyRead(sheetRef, result.error);
        if (!scanner.Overflowed()) {
            scanner.Finish(result.extent.columns);
            continue;
        }
        // Given the column count from the first read, this scanner holds nothing and its rows go
        // out as they are found, so it needs no Finish.
        QuerySheetScanner again(path, xlsxKind, sheetRef, ctx, out, result.extent.columns);
        ctx.table->RunSheetQuery(s, again);
    }
    ctx.table->CloseQuery();
}

void ScanFileByAutomation(const std::string& path, ScanContext& ctx, RowOutput& out) {
    AutomationBackend* app = ctx.automation.backend;
    // Called before the lock is taken, so its work is not done while other users of the office
    // wait on the mutex.
    out.BeforeAutomation();
    // Owns nothing when the context has no mutex. Otherwise the office stays locked until the
    // function returns, from opening the workbook to closing it, because the calls in between
    // depend on which workbook and sheet are current.
    std::unique_lock<std::mutex> lock;
    if (ctx.automation.mutex) lock = std::unique_lock<std::mutex>(*ctx.automation.mutex);
    if (!app || !app->OpenWorkbook(path)) {
        out.Add(OpenFailureRow(path), RowOutput::kNoTerm, false);
        return;
    }
    Status(ctx, path);
    TermMatcher& matcher = *ctx.automationMatcher;
    std::vector<TermHit> hits;
    TextShare share;
    const int sheets = app->SheetCount();
    for (int s = 1; s <= sheets && !app->WorkbookLost(); ++s) {
        // Has to precede the reads below: they name no sheet and so refer to the selected one.
        app->SelectSheet(s);
        const UsedRange used = app->ReadUsedRange();
        const std::string sheetRef = FormatSheetRef(s, app->SheetName());
        for (std::int64_t row = used.firstRow; row <= used.lastRow && !app->WorkbookLost(); ++row) {
            SharedText rowText;  // read once for all the hits of the row
            bool rowRead = false;
            for (std::int64_t column = used.firstColumn; column <= used.lastColumn; ++column) {
                std::string text = app->CellText(column, row);
                matcher.Match(text, hits);
                if (hits.empty()) continue;
                SharedText content;
                if (ctx.options.wholeRow) {
                    // The row is read a second time, across the used columns, only once a cell in
                    // it has matched; rows without hits cost no extra calls to the office. Used
                    // columns holding "a", nothing and "b" give "a||b", with | for the separator.
                    if (!rowRead) {
                        std::string whole;
                        for (std::int64_t c = used.firstColumn; c <= used.lastColumn; ++c) {
                            whole += app->CellText(c, row);
                            whole += TermSeparator;
                        }
                        if (!whole.empty()) whole.pop_back();
                        rowText = SharedText(std::move(whole));
                        rowRead = true;
                    }
                    content = rowText;
                } else {
                    content = share.Get(text);
                }
                for (const auto& hit : hits)
                    out.Add(HitRow(path, sheetRef, MakeCellAddress(column, row),
                                   matcher.MatchedText(hit), content),
                            hit.term, hit.numeric);
            }
        }
    }
    // The rest read empty: the hits found stay, and the file is named as one to search by hand.
    if (app->WorkbookLost()) out.Add(OpenFailureRow(path), RowOutput::kNoTerm, false);
    app->CloseWorkbook();
}

}  // namespace tavolix
