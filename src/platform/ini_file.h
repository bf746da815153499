// A small INI reader and writer for settings files: GB18030 text with CR LF line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolix {

// Larger files are refused: a settings file is a few lines, and a huge one is not ours to rewrite.
inline constexpr std::size_t kMaxIniFileBytes = 1 << 20;

// The value of `key` in `section` (UTF-8), trimmed of blanks and of one pair of enclosing quotes.
// Section and key names compare without regard to blanks around them or to ASCII letter case.
// Nothing when the file, the section or the key is missing or the file cannot be read.
std::optional<std::string> ReadIniValue(const std::string& path, std::string_view section,
                                        std::string_view key);

// Sets `key` = `value` in `section`, creating the file and the section when missing. Every other
// line of the file is kept byte for byte. The file is replaced atomically. False on failure.
bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace tavolix
