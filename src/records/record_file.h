// Saving a whole search (file list and result list) to a record file and reading one back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/model.h"

namespace tavolix {

// A record larger than this is refused rather than read into memory (about ten million rows).
inline constexpr std::uint64_t kMaxRecordFileBytes = std::uint64_t{4} << 30;

struct SearchRecord {
    std::vector<std::string> files;  // paths, top to bottom
    std::vector<ResultRow> rows;     // column 序号 empty
};

// The record's bytes: head, files, result section, end marker, every line ending with CR LF.
std::string FormatRecord(const std::vector<std::string>& files, const std::vector<ResultRow>& rows);

// Writes the record beside `path` and renames it over `path` once complete. False with
// `errorText` (the system's reason) when it cannot be written; an existing file is then unchanged.
bool WriteRecordFile(const std::string& path, const std::vector<std::string>& files,
                     const std::vector<ResultRow>& rows, std::string* errorText);

// Why a record could not be read, in the order reading checks it.
enum class RecordProblem {
    None,
    Unreadable,     // cannot be opened or read, not a regular file, or too large
    NotRecord,      // the first line is not the enciphered signature (another file, another key)
    NoFileSection,  // no file-section marker before the end of the file
    Damaged,        // an enciphered line fails to decode, or lines follow the end marker
    Truncated,      // the file breaks off before its end marker
};

struct RecordReadResult {
    RecordProblem problem = RecordProblem::None;
    // The line (1-based) where the problem was found; 0 when none or for the whole file.
    std::size_t line = 0;
    // For Unreadable: why (the system's text, or what the path is instead of a file).
    std::string reason;
    SearchRecord record;  // empty unless problem is None
};

// Checks the whole record before handing out anything: either all its files and rows, or none.
RecordReadResult ParseRecord(std::string_view bytes);
RecordReadResult ReadRecordFile(const std::string& path);

// A short English text of the problem, for the command line.
std::string RecordProblemText(RecordProblem problem);

}  // namespace tavolix
