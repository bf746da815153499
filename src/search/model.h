// The vocabulary of a search: options, terms, result rows and the result list.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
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

struct ResultRow {
    std::string index;        // 序号
    std::string fileName;     // 文件名称
    std::string filePath;     // 文件地址
    std::string sheetRef;     // 工作簿序号
    std::string cellRef;      // 存在单元格(供参考)
    std::string matchedText;  // 存在内容
    std::string contentText;  // 内容信息

    bool operator==(const ResultRow&) const = default;
};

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

// Rows are only ever appended; the list keeps the rows of every search until it is cleared.
class ResultList {
  public:
    std::size_t AppendResult(ResultRow row);
    void Append(std::vector<ResultRow> rows);
    void RenumberResults();
    void Clear() { rows_.clear(); }
    const std::vector<ResultRow>& Rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }

  private:
    std::vector<ResultRow> rows_;
};

// Terms of the search text (not folded), in order, that no row holds as its matched text.
TermList NotFoundList(std::string_view searchText, const std::vector<ResultRow>& rows);

// Set by whoever asks a run to stop; read by the run before each file.
using StopFlag = std::atomic<bool>;

}  // namespace tavolix
