// Bounded zip reader over a ByteSource: the container of zip workbooks. Entries are streamed in
// chunks, never held whole, and never inflate past the size the directory states.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/byte_source.h"
#include "platform/thread_cache.h"
#include "platform/workbook_reader.h"

namespace tavolix {

struct ZipEntryInfo {
    std::string name;  // as stored, with '\' turned into '/'
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;

    bool Encrypted() const { return (flags & 1) != 0; }
};

class ZipReader {
  public:
    // No workbook part comes near these; larger ones are refused rather than read.
    static constexpr std::uint64_t kMaxEntrySize = 4ull << 30;
    static constexpr std::uint64_t kMaxDirectorySize = 64ull << 20;

    // Reads the central directory. The source must outlive the reader. Damaged when there is
    // no end record or the directory does not fit the file.
    ReadError Open(ByteSource& source);

    const std::vector<ZipEntryInfo>& Entries() const { return entries_; }
    // The first entry of that part name: ASCII case, a leading slash and percent-encoding
    // aside.
    const ZipEntryInfo* Find(std::string_view name) const;

    // Zero bytes that follow every chunk handed to a ChunkFn, so a scanner may read past it.
    static constexpr std::size_t kChunkPadding = 32;

    // The inflate that reads deflated entries: ISA-L's, or zlib's (the reference).
    enum class Inflate { Fast, Zlib };
    void SetInflate(Inflate inflate) { inflate_ = inflate; }

    // Whether large deflated parts streamed on the calling thread are inflated on a second
    // thread, ahead of the chunk function: for when a core would otherwise stay idle, as when
    // a search has fewer files than jobs. Off unless set; the setting is the thread's.
    static void SetInflateAhead(bool on);
    static bool InflateAhead();
    // Sets it for a scope, as a worker does for its files.
    class InflateAheadScope {
      public:
        explicit InflateAheadScope(bool on) : before_(InflateAhead()) { SetInflateAhead(on); }
        ~InflateAheadScope() { SetInflateAhead(before_); }
        InflateAheadScope(const InflateAheadScope&) = delete;
        InflateAheadScope& operator=(const InflateAheadScope&) = delete;

      private:
        bool before_;
    };

    // Returns false to stop early (not an error).
    using ChunkFn = std::function<bool(std::string_view chunk)>;
    // Streams the entry's uncompressed bytes. Bytes handed over before a failure stay handed
    // over; the error says what went wrong (Damaged, Encrypted, Unsupported, Io).
    ReadError Stream(const ZipEntryInfo& entry, const ChunkFn& onChunk) const;

  private:
    // Archives up to this size are read whole on opening.
    static constexpr std::uint64_t kReadWholeSize = 256 * 1024;
    struct WholeFile {
        std::vector<char> bytes;
        void Recycle() {}
    };

    ByteSource* source_ = nullptr;
    std::optional<ThreadCache<WholeFile>::Lease> whole_;
    std::unique_ptr<ByteSource> wholeSource_;
    Inflate inflate_ = Inflate::Fast;
    std::vector<ZipEntryInfo> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tavolix
