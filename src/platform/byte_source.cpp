/*
 * Serves bytes at arbitrary offsets, either from an open file descriptor or from memory the caller
 * owns. Opening a file refuses anything but a regular file, then hands the descriptor to the
 * source, which closes it when destroyed. Both sources clamp a request to their size, so a read
 * past the end gives a short count, not a failure.
 */
#include "platform/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavolix {
namespace {

class FileSource final : public ByteSource {
  public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return size_; }

    std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length) override {
        if (offset >= size_) return 0;
        // Comparing with what is left, instead of adding offset and length, keeps a huge length
        // from wrapping around.
        if (length > size_ - offset) length = static_cast<std::size_t>(size_ - offset);
        std::size_t done = 0;
        auto* dst = static_cast<char*>(out);
        while (done < length) {
            // pread takes its own offset, so reads share no file position. EINTR is retried; zero
            // bytes or another error ends the loop with what has arrived, for example when the
            // file has shrunk since it was opened.
            ssize_t n = ::pread(fd_, dst + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length) override {
        if (offset >= bytes_.size()) return 0;
        std::size_t n = std::min<std::size_t>(length, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }

  private:
    // Only the view is held: the bytes must outlive the source.
    std::string_view bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* errorText) {
    // Non-blocking, so that a FIFO or a device under a workbook's name cannot hold the open;
    // such files are refused below. Reads of a regular file ignore the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errorText) *errorText = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errorText) *errorText = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> MakeMemorySource(std::string_view bytes) {
    return std::make_unique<MemorySource>(bytes);
}

}  // namespace tavolix
