// Terms from a file, a pipe or standard input, read in bounded chunks.
#include "cli/terms_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/args.h"
#include "platform/text_codec.h"
#include "search/model.h"

namespace tavolix {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    const std::string name = path == "-" ? "standard input" : path;
    throw CommandFailure{"terms file " + name + ": " + what};
}

// What a terms file may not be, or empty when it may be read.
std::string RefusedKind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a text file of terms";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a text file of terms";
    if (S_ISSOCK(mode)) return "is a socket, not a text file of terms";
    return {};
}

std::string ReadAll(int fd, const std::string& path) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(path, std::strerror(errno));
        }
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxTermsFileBytes)
            Fail(path, "larger than " + std::to_string(kMaxTermsFileBytes >> 20) + " MB");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ReadBytes(const std::string& path) {
    if (path == "-") {
        // Standard input may be a terminal: the user types the terms and ends them with Ctrl+D.
        struct stat st {};
        if (::fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
            Fail(path, RefusedKind(st.st_mode));
        return ReadAll(STDIN_FILENO, path);
    }
    // Looked at before opening: opening a device can itself do something (a tape rewinds).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail(path, std::strerror(errno));
    if (std::string refused = RefusedKind(st.st_mode); !refused.empty()) Fail(path, refused);
    // A FIFO blocks here until its writer opens it, as reading from a pipe should.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Fail(path, std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may have been replaced between the two looks.
    if (::fstat(fd, &st) != 0) Fail(path, std::strerror(errno));
    if (std::string refused = RefusedKind(st.st_mode); !refused.empty()) Fail(path, refused);
    return ReadAll(fd, path);
}

}  // namespace

std::string ReadTermsFile(const std::string& path) {
    std::string text = DecodeTextFile(ReadBytes(path));
    std::string joined;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            if (!joined.empty()) joined += TermSeparator;
            joined += line;
        }
        start = end + 1;
    }
    return joined;
}

}  // namespace tavolix
