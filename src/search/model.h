// The vocabulary of a search: options, terms, result rows and the result list.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavolix {

enum class SearchMode { Smart, Normal };

struct SearchOptions {
    // Empty when no mode is chosen: the search then scans nothing.
    bool hasMode = true;
    SearchMode mode = SearchMode::Smart;
    bool exactMatch = false;
    bool ignoreCase = false;
    bool singleSearch = false;
    bool wholeRow = false;

    bool operator==(const SearchOptions&) const = default;
};

// Separates terms in the search box and joins the cells of a whole-row text.
inline constexpr char TermSeparator = '\x05';

using TermList = std::vector<std::string>;

// Cuts at every separator; empty pieces are dropped, nothing is trimmed.
TermList SplitContent(std::string_view text);
// Lower-cases every letter with a simple lower-case mapping (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic, full-width Latin); everything else, invalid UTF-8 included, stays as it is.
std::string FoldCase(std::string_view text);
// Appends the folded text to `out`; the hot path reuses one buffer per cell.
void FoldCaseInto(std::string_view text, std::string& out);
TermList BuildSearchTerms(std::string_view searchText, bool ignoreCase);

// An immutable text that copies share: the hits of one long cell, or of one row with whole-row
// output, hold its text once however many rows they make.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return !text_; }
    std::size_t size() const { return text_ ? text_->size() : 0; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }

  private:
    static const std::string& Empty();
    std::shared_ptr<const std::string> text_;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

struct ResultRow {
    std::string index;        // 序号
    std::string fileName;     // 文件名称
    std::string filePath;     // 文件地址
    std::string sheetRef;     // 工作簿序号
    std::string cellRef;      // 存在单元格(供参考)
    std::string matchedText;  // 存在内容
    SharedText contentText;   // 内容信息

    bool operator==(const ResultRow&) const = default;
};

// About how much memory a row takes, its whole content text counted even when shared.
std::size_t ApproximateBytes(const ResultRow& row);

inline constexpr std::string_view kOverlongXlsxText =
    "xlsx单元格内容超长,软件无法准确识别,请手动查看";
inline constexpr std::string_view kOverlongText = "单元格内容超长,请手动查看";
inline constexpr std::string_view kMissingFileText = "文件不存在";
inline constexpr std::string_view kOpenFailureText = "打开失败,请手动查找";

// The part of a path after its last "/" or "\" (the whole path when it has neither).
std::string FileNameOf(std::string_view path);
std::string FormatSheetRef(long long n, std::string_view name);

ResultRow OverlongRow(std::string_view path, bool xlsxKind, std::string sheetRef,
                      std::string cellRef, std::string text);
ResultRow MissingFileRow(std::string_view path);
ResultRow OpenFailureRow(std::string_view path);

// Terms, as the search text spells them (not folded), for which a search produced rows.
using FoundTerms = std::unordered_set<std::string>;

// Rows are only ever appended; the list keeps the rows of every search until it is cleared,
// and with them the terms they were found for.
class ResultList {
  public:
    std::size_t AppendResult(ResultRow row);
    void Append(std::vector<ResultRow> rows);
    void RenumberResults();
    void Clear() {
        rows_.clear();
        found_.clear();
    }
    const std::vector<ResultRow>& Rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    // Terms a search produced the rows for (FoundTermsOf of its run).
    void NoteFoundTerms(const TermList& terms) { found_.insert(terms.begin(), terms.end()); }
    const FoundTerms& Found() const { return found_; }

  private:
    std::vector<ResultRow> rows_;
    FoundTerms found_;
};

// The terms of a search text (not folded) whose index into its terms is marked in
// `termFound` (a run's SearchSummary::termFound).
TermList FoundTermsOf(std::string_view searchText, const std::vector<bool>& termFound);

// Terms of the search text (not folded), in order, that no row accounts for: a term counts as
// found by the rows a search made for it (3.50 found as 3.5, a term with capitals as its folded
// spelling) or by a row whose 存在内容 is the term, whatever put that row in the list (an opened
// record, a conditional search, a search of another spelling).
TermList NotFoundList(std::string_view searchText, const FoundTerms& found,
                      const std::vector<ResultRow>& rows = {});

// Set by whoever asks a run to stop; read by the run before each file.
using StopFlag = std::atomic<bool>;

}  // namespace tavolix
