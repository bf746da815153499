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
#include <filesystem>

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
    // A device or a pipe cannot be renamed over (that would put a plain file in its place, even
    // over /dev/null): the bytes gather in a temporary file and go into it once complete.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        passThrough_ = std::move(target);
        std::string spool = std::filesystem::temp_directory_path().string() + "/tavolix-out-XXXXXX";
        fd_ = ::mkostemp(spool.data(), O_CLOEXEC);
        if (fd_ < 0) {
            Fail("cannot create a temporary file", errno);
            return;
        }
        temp_ = std::move(spool);
        return;
    }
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
    if ((!committed_ || !passThrough_.empty()) && !temp_.empty()) ::unlink(temp_.c_str());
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
    if (!passThrough_.empty()) {
        CopyInto(passThrough_);
        committed_ = Ok();
        return committed_;
    }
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

void ReplacingFile::CopyInto(const std::string& target) {
    ::close(fd_);
    fd_ = -1;
    // Read by its name: a writer that filled it by the name may have made a new file there.
    int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("cannot read the temporary file", errno);
    int out = Ok() ? ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY) : -1;
    if (Ok() && out < 0) Fail("cannot open", errno);
    std::string chunk(kBufferBytes, '\0');
    while (Ok()) {
        ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read the temporary file", errno);
        if (n <= 0) break;
        for (ssize_t done = 0; Ok() && done < n;) {
            ssize_t w = ::write(out, chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) Fail("cannot write", errno);
            if (w > 0) done += w;
        }
    }
    if (out >= 0 && ::close(out) != 0) Fail("cannot write", errno);
    if (in >= 0) ::close(in);
}

}  // namespace tavolix
