// Exports of the result list: the plain text file of the toolbar's 导出搜索结果, and the two
// forms a spreadsheet user would rather open, a workbook (.xlsx) and comma-separated text (.csv).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/model.h"

namespace tavolix {

enum class ExportFormat { Text, Csv, Xlsx };

// By the file's extension (ASCII case ignored): .xlsx and .csv, anything else is text.
ExportFormat ExportFormatOf(std::string_view path);

// The captions of the seven columns, 序号 … 内容信息.
inline constexpr std::array<std::string_view, 7> kResultColumnCaptions = {
    "序号", "文件名称", "文件地址", "工作簿序号", "存在单元格(供参考)", "存在内容", "内容信息"};

// Columns 0 … 6 of a row, as the list shows them.
std::array<std::string_view, 7> ResultColumns(const ResultRow& row);

// Text: one line per row, each of the seven columns followed by ten spaces, CR LF, GB18030;
// nothing else, no escaping. A file name or path that is not UTF-8 goes out as its bytes (a GBK
// name is GB18030 text already); CSV keeps such bytes too, a workbook shows them as read.
std::string FormatExportLine(const ResultRow& row);
// CSV: one record (CR LF ended) in RFC 4180 form.
std::string FormatCsvRecord(const std::array<std::string_view, 7>& columns);

// Rows go in one at a time; the file is written beside its target and replaces it only when
// Finish succeeds, so a failed export leaves an existing file as it was.
class ResultExportWriter {
  public:
    virtual ~ResultExportWriter() = default;
    virtual void Add(const ResultRow& row) = 0;
    // False, with the system's reason in `errorText`, when the file could not be written.
    virtual bool Finish(std::string* errorText) = 0;
};

// Nothing, with `errorText`, when no file can be created beside `path`.
std::unique_ptr<ResultExportWriter> OpenResultExport(ExportFormat format, const std::string& path,
                                                     std::string* errorText);

// The whole list at once.
bool ExportResults(ExportFormat format, const std::string& path, const std::vector<ResultRow>& rows,
                   std::string* errorText);

}  // namespace tavolix
