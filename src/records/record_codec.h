// The lines of a search record file: enciphered head and marker lines, plain result lines.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "search/model.h"

namespace tavolix {

inline constexpr std::string_view kRecordSignature = "Kestrane-Tavolix";
inline constexpr std::string_view kRecordVersion = "3.0.0.0";
inline constexpr std::string_view kRecordFileSection = "====要搜索的文档====";
inline constexpr std::string_view kRecordResultSection = "====搜索到的内容====";
inline constexpr std::string_view kRecordEnd = "====结尾====";

// Ends each of the six texts of a result line.
inline constexpr char kResultFieldEnd = '\x06';
// Starts a result line whose texts carry escapes (see FormatResultLine).
inline constexpr char kEscapedLineMark = '\x10';

// `text` (UTF-8) stored as GB18030 bytes, enciphered on its own under the record key with a
// fresh nonce and authenticated, as Base64 without line breaks.
std::string EncodeRecordLine(std::string_view text);
// The text of a stored line; nothing when the line was not written under this build's record
// key or was changed since (any altered byte fails the authentication).
std::optional<std::string> DecodeRecordLine(std::string_view line);
// The same under another record key text (a record of another build, in tests).
std::string EncodeRecordLineUnderKey(std::string_view text, std::string_view keyText);
std::optional<std::string> DecodeRecordLineUnderKey(std::string_view line,
                                                    std::string_view keyText);

// The six texts of a result line (文件名称 … 内容信息), without column 序号.
using ResultTexts = std::array<std::string, 6>;
ResultTexts ResultTextsOf(const ResultRow& row);

// The plain line (GB18030, no line end): each text followed by the code-6 character. A text
// holding CR, LF or code 6 would split or shift the row when read back; such a line (and one
// whose first text starts with kEscapedLineMark) starts with kEscapedLineMark, and in its texts
// kEscapedLineMark is followed by 'r' (CR), 'n' (LF), 'f' (code 6) or itself. Every other line
// is exactly the texts and their terminators.
std::string FormatResultLine(const ResultRow& row);
// Splits a plain line (GB18030, no line end) into the row's columns 1 to 6, column 序号 left
// empty. The last piece counts even without its terminator; pieces after the sixth are dropped.
ResultRow ParseResultLine(std::string_view line);

}  // namespace tavolix
