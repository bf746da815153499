// A file written beside its target under a temporary name and renamed over the target only once
// it is complete, so that a failed write (disk full, no right to write) leaves an existing file
// as it was. A target that is a device or a pipe gets the complete bytes written into it.
#pragma once

#include <string>
#include <string_view>

namespace tavolix {

class ReplacingFile {
  public:
    // Creates the temporary file in the target's folder (the folder of the file a symbolic link
    // points to). Check Ok() before writing.
    explicit ReplacingFile(std::string target);
    // Removes the temporary file unless Commit succeeded.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Ok() const { return error_.empty(); }
    // Why the file could not be written (the system's text); empty while all went well.
    const std::string& ErrorText() const { return error_; }

    // Buffered; a failure is kept and reported by Ok() and Commit().
    void Write(std::string_view bytes);
    // For writers that fill the file by its name: the temporary file's path. Call Write no more.
    const std::string& TemporaryPath() const { return temp_; }
    // Writes what is buffered, syncs, gives the file the target's permissions (or the usual ones
    // for a new file) and renames it over the target. False, with ErrorText, on any failure.
    bool Commit();

  private:
    void Flush();
    void Fail(const char* what, int err);
    void CopyInto(const std::string& target);

    std::string target_;
    std::string passThrough_;  // a target that is no plain file (a device, a pipe), as given
    std::string temp_;
    std::string buffer_;
    std::string error_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace tavolix
