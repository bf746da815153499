// The main window's record and export commands: 打开记录, 保存记录 and 导出搜索结果.
#pragma once

namespace tavolix {

class ShellHost;

// The filter of the export dialog: the plain text first (the default), then the two forms a
// spreadsheet user would rather open.
inline constexpr const char* kExportFilterAllForms =
    "TXT文档|*.txt||Excel工作簿|*.xlsx||CSV文件(逗号分隔,UTF-8)|*.csv";
inline constexpr const char* kSaveRecordTitle = "保存记录";
inline constexpr const char* kOpenRecordTitle = "打开记录";

void RunSaveRecord(ShellHost& host);
void RunOpenRecord(ShellHost& host);
void RunExportResults(ShellHost& host);

void RegisterRecordCommands(ShellHost& host);

}  // namespace tavolix
