// Reading a terms file: a file, a pipe, or standard input ("-").
#pragma once

#include <cstdint>
#include <string>

namespace tavolix {

// A terms file is a column of IDs; far beyond this it is surely not one.
inline constexpr std::uint64_t kMaxTermsFileBytes = 256ull << 20;

// The terms of the file, one per line (UTF-8 or GB18030, CR LF or LF; empty lines dropped),
// joined by the term separator. Regular files, pipes and FIFOs are read; a folder or a device
// is refused before it is opened. Throws CommandFailure with a message that says what is wrong.
std::string ReadTermsFile(const std::string& path);

}  // namespace tavolix
