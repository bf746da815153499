// Writing beside the target and renaming over it.
#include "records/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tavolix {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

// The file a symbolic link points to, so that the link stays a link.
std::string ResolveTarget(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) return target;
    return resolved;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target) : target_(ResolveTarget(target)) {
    static std::atomic<unsigned> counter{0};
    std::string base =
        target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = FolderOf(target_) + "/." + base + ".tmp" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++);
        // 0666 less the umask, as any new file gets; an existing target's mode is set on Commit.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        Fail("cannot create a file in the folder", errno);
        temp_.clear();
    }
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::Fail(const char* what, int err) {
    if (!error_.empty()) return;
    error_ = std::string(what) + ": " + std::strerror(err);
}

void ReplacingFile::Write(std::string_view bytes) {
    if (!Ok()) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes) Flush();
}

void ReplacingFile::Flush() {
    std::size_t done = 0;
    while (Ok() && done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail("cannot write", errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

bool ReplacingFile::Commit() {
    if (!Ok() || fd_ < 0) return false;
    Flush();
    if (Ok() && ::fsync(fd_) != 0) Fail("cannot write", errno);
    struct stat st {};
    if (Ok() && ::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd_, st.st_mode & 07777) != 0) {
        Fail("cannot set the permissions", errno);
    }
    if (::close(fd_) != 0) Fail("cannot write", errno);
    fd_ = -1;
    if (Ok() && ::rename(temp_.c_str(), target_.c_str()) != 0) Fail("cannot replace", errno);
    committed_ = Ok();
    return committed_;
}

}  // namespace tavolix
