// Record files: written whole beside the target, read whole and checked before use.
#include "records/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path_text.h"
#include "platform/text_codec.h"
#include "records/record_codec.h"
#include "records/replacing_file.h"
#include "records/result_line.h"

namespace tavolix {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Result lines are converted to GB18030 in pieces of about this size.
constexpr std::size_t kConvertChunkBytes = 1 << 20;

// Lines without their line ends (LF, or CR LF); a final line end does not start another line,
// and empty lines at the very end (an editor's) are not lines of the record.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool DecodesTo(std::string_view line, std::string_view text) {
    auto decoded = DecodeRecordLine(line);
    return decoded && *decoded == text;
}

RecordReadResult Problem(RecordProblem problem, std::size_t index) {
    RecordReadResult result;
    result.problem = problem;
    result.line = index + 1;
    return result;
}

}  // namespace

std::string FormatRecord(const std::vector<std::string>& files,
                         const std::vector<ResultRow>& rows) {
    std::string out;
    auto encoded = [&out](std::string_view text) {
        out += EncodeRecordLine(text);
        out += kLineEnd;
    };
    encoded(kRecordSignature);
    encoded(kRecordVersion);
    encoded(kRecordFileSection);
    for (const std::string& path : files) {
        // A relative path spelled like a marker that ends the file list would end it early
        // and leave the record unreadable; "./" names the same file.
        std::string stored = PathToStoredText(path);
        if (stored == kRecordResultSection || stored == kRecordEnd) stored.insert(0, "./");
        encoded(stored);
    }
    encoded(kRecordResultSection);
    std::string chunk;
    for (const ResultRow& row : rows) {
        AppendResultLineUtf8(row, chunk);
        chunk += kLineEnd;
        if (chunk.size() >= kConvertChunkBytes) {
            out += Utf8ToGb18030(chunk);
            chunk.clear();
        }
    }
    out += Utf8ToGb18030(chunk);
    encoded(kRecordEnd);
    return out;
}

bool WriteRecordFile(const std::string& path, const std::vector<std::string>& files,
                     const std::vector<ResultRow>& rows, std::string* errorText) {
    ReplacingFile file(path);
    if (file.Ok()) file.Write(FormatRecord(files, rows));
    if (file.Ok() && file.Commit()) return true;
    if (errorText) *errorText = file.ErrorText();
    return false;
}

RecordReadResult ParseRecord(std::string_view bytes) {
    const std::vector<std::string_view> lines = SplitLines(bytes);
    const std::size_t n = lines.size();
    if (n == 0 || !DecodesTo(lines[0], kRecordSignature))
        return Problem(RecordProblem::NotRecord, 0);

    // The lines before the file section (the version) are not looked at.
    std::size_t i = 1;
    while (i < n && !DecodesTo(lines[i], kRecordFileSection)) ++i;
    if (i == n) return Problem(RecordProblem::NoFileSection, n - 1);

    RecordReadResult result;
    bool ended = false;
    for (++i; i < n; ++i) {
        auto text = DecodeRecordLine(lines[i]);
        if (!text) return Problem(RecordProblem::Damaged, i);
        if (*text == kRecordResultSection) break;
        if (*text == kRecordEnd) {
            ended = true;
            break;
        }
        result.record.files.push_back(PathFromStoredText(*text));
    }
    if (i == n) return Problem(RecordProblem::Truncated, n - 1);

    if (!ended) {
        // Result lines up to the end marker, which must be the last line. Every written result
        // line holds a code-6 character, which an enciphered line never does.
        const std::size_t first = i + 1;
        std::size_t end = first;
        while (end < n && (lines[end].find(kResultFieldEnd) != std::string_view::npos ||
                           !DecodesTo(lines[end], kRecordEnd))) {
            ++end;
        }
        if (end == n) return Problem(RecordProblem::Truncated, n - 1);
        i = end;
        if (first < end) {
            // One conversion for the whole section: CR, LF and code 6 are single bytes in
            // GB18030 and never part of a longer character, so the lines stay as they were.
            const char* from = lines[first].data();
            const char* to = lines[end - 1].data() + lines[end - 1].size();
            const std::string utf8 = Gb18030ToUtf8(std::string_view(from, to - from));
            result.record.rows.reserve(end - first);
            for (std::string_view line : SplitLines(utf8)) {
                result.record.rows.push_back(ParseResultLineUtf8(line));
            }
            // Empty lines at the end of the section are rows of six empty texts too.
            while (result.record.rows.size() < end - first) result.record.rows.emplace_back();
        }
    }
    if (i + 1 < n) return Problem(RecordProblem::Damaged, i + 1);
    return result;
}

RecordReadResult ReadRecordFile(const std::string& path) {
    auto unreadable = [](std::string reason) {
        RecordReadResult result;
        result.problem = RecordProblem::Unreadable;
        result.reason = std::move(reason);
        return result;
    };
    // Non-blocking, so that a named pipe given as a record cannot hang the program.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unreadable(std::strerror(errno));
    struct stat st {};
    std::string refused;
    if (::fstat(fd, &st) != 0)
        refused = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        refused = "it is a folder";
    else if (!S_ISREG(st.st_mode))
        refused = "it is no regular file (a pipe or a device)";
    else if (static_cast<std::uint64_t>(st.st_size) > kMaxRecordFileBytes)
        refused = "larger than any record (" + std::to_string(kMaxRecordFileBytes >> 30) + " GB)";
    if (!refused.empty()) {
        ::close(fd);
        return unreadable(std::move(refused));
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = got < 0;
            break;  // the file shrank meanwhile: what is there is checked as it is
        }
        done += static_cast<std::size_t>(got);
    }
    const int readError = errno;
    ::close(fd);
    if (failed) return unreadable(std::strerror(readError));
    bytes.resize(done);
    return ParseRecord(bytes);
}

std::string RecordProblemText(RecordProblem problem) {
    switch (problem) {
        case RecordProblem::None:
            return "no problem";
        case RecordProblem::Unreadable:
            return "cannot be read";
        case RecordProblem::NotRecord:
            return "not a search record (or written under another record key)";
        case RecordProblem::NoFileSection:
            return "damaged record: no file section";
        case RecordProblem::Damaged:
            return "damaged record: a line was changed or does not belong";
        case RecordProblem::Truncated:
            return "damaged record: it breaks off before its end marker";
    }
    return "unknown problem";
}

}  // namespace tavolix
