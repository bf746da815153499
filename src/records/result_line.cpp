// Result lines: six texts each ending with code 6, escaped only when a text needs it.
#include "records/result_line.h"

#include <array>

#include "platform/path_text.h"
#include "records/record_codec.h"

namespace tavolix {

namespace {

bool NeedsEscape(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\x06", 3)) != std::string_view::npos;
}

void AppendEscaped(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '\r':
                out += kEscapedLineMark;
                out += 'r';
                break;
            case '\n':
                out += kEscapedLineMark;
                out += 'n';
                break;
            case kResultFieldEnd:
                out += kEscapedLineMark;
                out += 'f';
                break;
            case kEscapedLineMark:
                out += kEscapedLineMark;
                out += kEscapedLineMark;
                break;
            default:
                out += c;
        }
    }
}

// An unknown escape keeps both characters: a hand-edited line loses nothing.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != kEscapedLineMark || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 'f':
                out += kResultFieldEnd;
                break;
            case kEscapedLineMark:
                out += kEscapedLineMark;
                break;
            default:
                out += c;
                out += next;
        }
    }
    return out;
}

}  // namespace

void AppendResultLineUtf8(const ResultRow& row, std::string& out) {
    // File name and path are bytes; their stored forms are text that GB18030 carries exactly.
    const std::string fileName = PathToStoredText(row.fileName);
    const std::string filePath = PathToStoredText(row.filePath);
    const std::array<const std::string*, 6> texts = {&fileName,        &filePath,
                                                     &row.sheetRef,    &row.cellRef,
                                                     &row.matchedText, &row.contentText.str()};
    bool escape = !fileName.empty() && fileName.front() == kEscapedLineMark;
    for (const std::string* t : texts) escape = escape || NeedsEscape(*t);
    if (!escape) {
        for (const std::string* t : texts) {
            out += *t;
            out += kResultFieldEnd;
        }
        return;
    }
    out += kEscapedLineMark;
    for (const std::string* t : texts) {
        AppendEscaped(*t, out);
        out += kResultFieldEnd;
    }
}

ResultRow ParseResultLineUtf8(std::string_view line) {
    const bool escaped = !line.empty() && line.front() == kEscapedLineMark;
    if (escaped) line.remove_prefix(1);
    ResultRow row;
    std::string content;
    std::array<std::string*, 6> columns = {&row.fileName, &row.filePath,    &row.sheetRef,
                                           &row.cellRef,  &row.matchedText, &content};
    for (std::string* column : columns) {
        if (line.empty()) break;
        std::size_t end = line.find(kResultFieldEnd);
        std::string_view piece = line.substr(0, end);
        *column = escaped ? Unescape(piece) : std::string(piece);
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    }
    row.fileName = PathFromStoredText(row.fileName);
    row.filePath = PathFromStoredText(row.filePath);
    row.contentText = std::move(content);
    return row;
}

}  // namespace tavolix
