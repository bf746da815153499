// Random-access bytes of a workbook file, read in bounded pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavolix {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies up to `length` bytes at `offset` into `out`; returns the count copied (short only
    // at the end of the source or on an I/O error).
    virtual std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length) = 0;
    // Exact read: false unless all `length` bytes were read.
    bool ReadExact(std::uint64_t offset, void* out, std::size_t length) {
        return length == 0 || ReadAt(offset, out, length) == length;
    }
};

// nullptr when the file cannot be opened; `errorText` then says why.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string* errorText);
// A view over bytes owned by the caller.
std::unique_ptr<ByteSource> MakeMemorySource(std::string_view bytes);

}  // namespace tavolix
