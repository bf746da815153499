#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/text_codec.h"

namespace tavolix {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) { return AsciiEqualNoCase(Trim(a), Trim(b)); }

enum class ReadStatus { Ok, Missing, Failed };

// The raw bytes of the file, bounded.
ReadStatus ReadFileBytes(const std::string& path, std::string& out) {
    // Not blocking: a pipe in the settings file's place would hold the program until someone
    // writes to it. It is refused below with everything else that is not a plain file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<std::size_t>(n) > kMaxIniFileBytes) {
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// Lines without their line ends; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Section name of a header line ("[name]"), decoded; nothing for other lines.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string_view t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Gb18030ToUtf8(t.substr(1, close - 1));
}

// Key and value of a "key=value" line, decoded; nothing for comments and other lines.
bool KeyValueOf(const std::string& line, std::string& key, std::string& value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = Gb18030ToUtf8(Trim(t.substr(0, eq)));
    std::string_view v = Trim(t.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    value = Gb18030ToUtf8(v);
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadIniValue(const std::string& path, std::string_view section,
                                        std::string_view key) {
    std::string bytes;
    if (ReadFileBytes(path, bytes) != ReadStatus::Ok) return std::nullopt;
    bool inSection = false;
    std::string k, v;
    for (const auto& line : SplitLines(bytes)) {
        if (auto name = SectionOf(line)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (inSection && KeyValueOf(line, k, v) && SameName(k, key)) return v;
    }
    return std::nullopt;
}

bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
    std::string bytes;
    if (ReadFileBytes(path, bytes) == ReadStatus::Failed) return false;
    std::vector<std::string> lines = SplitLines(bytes);
    const std::string newLine = Utf8ToGb18030(std::string(key) + "=" + std::string(value));

    bool inSection = false, sectionSeen = false, done = false;
    std::size_t insertAt = 0;  // after the last non-blank line of the section
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto name = SectionOf(lines[i])) {
            if (inSection) break;  // the section ended without the key
            inSection = !sectionSeen && SameName(*name, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        std::string k, v;
        if (KeyValueOf(lines[i], k, v) && SameName(k, key)) {
            lines[i] = newLine;
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (sectionSeen) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
        } else {
            lines.push_back(Utf8ToGb18030("[" + std::string(section) + "]"));
            lines.push_back(newLine);
        }
    }

    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    // Written beside the file and renamed over it, so a failed write never leaves half a file.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, out);
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace tavolix
