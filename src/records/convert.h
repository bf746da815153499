// Batch conversion of spreadsheets to text files: every worksheet's header line, then every row
// as its cells each followed by code 1 and CR LF, then three CR LF pairs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workbook_reader.h"
#include "records/convert_output.h"
#include "search/backend.h"
#include "search/model.h"
#include "search/search_run.h"

namespace tavolix {

inline constexpr std::string_view kConvertNoFilesMessage = "请先添加表格文件";
inline constexpr std::string_view kConvertFolderTitle = "选择文件夹";
inline constexpr std::string_view kConvertCancelledStatus = "文件转换被取消";
inline constexpr std::string_view kConvertDoneMessage = "excel表格文档转换成TXT完成";
// Followed by the path of the file that neither back end could open.
inline constexpr std::string_view kConvertFailedPrefix = "转换失败:";

// The line before a worksheet's rows: "*-*…*  NAME  *-*…*" and CR LF, in UTF-8.
std::string SheetHeaderLine(std::string_view sheetName);

struct ConvertRequest {
    std::vector<std::string> files;
    std::string folder;  // where the text files go
    TextEncoding encoding = TextEncoding::Gb18030;
    int jobs = 0;  // workers; 0: one per core
    // How much of a worksheet's text is held in memory before the rest waits in a file.
    std::size_t spoolMemoryBytes = std::size_t{4} << 20;
};

enum class ConvertStatus {
    Converted,    // the text file was written
    Missing,      // no file at the path: skipped without a word
    Unreadable,   // neither back end opened it ("转换失败:")
    WriteFailed,  // the text file could not be created or written; the run stops
    Skipped       // left alone: the run stopped at an earlier file's WriteFailed
};

struct ConvertedFile {
    std::size_t index = 0;  // in the request's list
    std::string path;
    ConvertStatus status = ConvertStatus::Missing;
    std::string output;          // the text file written
    bool throughOffice = false;  // read through the automation back end
    // Converted, but a worksheet could be read only in part: what it held up to the damage
    // was written.
    ReadError damage;
    // Converted, but cells held more than kMaxCellChars characters and were written cut to that
    // length: how many, and where the first one is ("sheet name!B7").
    std::size_t cutCells = 0;
    std::string firstCut;
    WriteError writeError;  // for WriteFailed
};

struct ConvertCallbacks {
    // A worker starts a file (any thread).
    std::function<void(const std::string& path)> status;
    // Every file that was started, in list order, each once, as soon as every earlier file is
    // done (from a worker thread, one call at a time).
    std::function<void(const ConvertedFile& file)> fileDone;
};

struct ConvertSummary {
    std::size_t converted = 0;
    std::size_t missing = 0;
    std::size_t unreadable = 0;
    // Converted, though a worksheet was read only in part or cells were cut.
    std::size_t incomplete = 0;
    bool writeFailed = false;
    bool stopped = false;
};

// Converts the files on `request.jobs` workers. Each file is read through a table-query back end
// of `tableFactory` and, when its worksheets cannot be listed, through `automation` (may be
// null: no application; it is started when first needed, and used by one worker at a time).
// Output names are taken in list order whatever the order the workers reach them in, so the
// names are those of a run on one worker. Stops between files once `stop` is set (the files in
// progress are finished) or once an output could not be written (the files in progress that
// have not taken their output name yet are Skipped).
ConvertSummary RunConversion(const ConvertRequest& request, const TableBackendFactory& tableFactory,
                             AutomationBackend* automation, StopFlag& stop,
                             const ConvertCallbacks& callbacks);

}  // namespace tavolix
