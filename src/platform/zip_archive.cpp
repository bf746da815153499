#include "platform/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/thread_cache.h"

namespace tavolix {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kOutputChunk = 128 * 1024;

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// The form in which two names of one part compare equal: package part names ignore ASCII
// case, may be stored with a leading slash, and may be percent-encoded or not.
std::string PartKey(std::string_view s) {
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
    auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        h = static_cast<char>(h | 0x20);
        return h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            c = static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (c == '\\') {
            c = '/';
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        out += c;
    }
    return out;
}

// Inflate state and buffers, kept by the thread from part to part and file to file.
struct InflateWork {
    InflateWork()
        : in(new unsigned char[kInputChunk]),
          out(new unsigned char[kOutputChunk + ZipReader::kChunkPadding]) {}
    ~InflateWork() {
        if (zlibReady) inflateEnd(&zs);
    }
    InflateWork(const InflateWork&) = delete;
    InflateWork& operator=(const InflateWork&) = delete;
    void Recycle() {}

    // A raw deflate stream from its start.
    bool Restart() {
        if (!zlibReady) {
            zs = z_stream{};
            zlibReady = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
        } else if (inflateReset(&zs) != Z_OK) {
            return false;
        }
        // Input left over from a part that ended early is not this part's.
        zs.next_in = nullptr;
        zs.avail_in = 0;
        return zlibReady;
    }

    z_stream zs{};
    bool zlibReady = false;
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<unsigned char[]> out;
};

ReadError Damaged(std::string context) { return {ReadErrorCode::Damaged, std::move(context)}; }

// Sizes and offset saturated in the directory record live in the zip64 extra field, in order.
void ApplyZip64Extra(const unsigned char* extra, std::size_t length, ZipEntryInfo& e, bool needU,
                     bool needC, bool needOffset) {
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        std::uint16_t id = Le16(extra + pos);
        std::uint16_t size = Le16(extra + pos + 2);
        pos += 4;
        if (size > length - pos) return;
        if (id == 0x0001) {
            const unsigned char* f = extra + pos;
            std::size_t left = size;
            auto take = [&](std::uint64_t& field) {
                if (left < 8) return;
                field = Le64(f);
                f += 8;
                left -= 8;
            };
            if (needU) take(e.uncompressedSize);
            if (needC) take(e.compressedSize);
            if (needOffset) take(e.localHeaderOffset);
            return;
        }
        pos += size;
    }
}

}  // namespace

ReadError ZipReader::Open(ByteSource& source) {
    source_ = &source;
    entries_.clear();
    index_.clear();
    const std::uint64_t fileSize = source.Size();
    if (fileSize < kEndSize) return Damaged("zip: too short for a directory");

    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
    std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kMaxComment + kEndSize));
    std::uint64_t tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!source.ReadExact(tailStart, tail.data(), tailSize))
        return {ReadErrorCode::Io, "zip: reading the end record"};

    std::uint64_t cdOffset = 0, cdSize = 0, declaredCount = 0;
    bool found = false;
    for (std::size_t i = tailSize - kEndSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (Le32(p) != kEndSig) continue;
        std::uint16_t commentLength = Le16(p + 20);
        if (i + kEndSize + commentLength > tailSize) continue;
        std::uint64_t pos = tailStart + i;
        std::uint64_t offset = Le32(p + 16), size = Le32(p + 12), count = Le16(p + 10);
        bool zip64 = false;
        // A zip64 locator right before the end record points at the zip64 end record.
        if (pos >= 20) {
            unsigned char loc[20];
            if (source.ReadExact(pos - 20, loc, sizeof loc) && Le32(loc) == kZip64LocatorSig) {
                std::uint64_t at = Le64(loc + 8);
                unsigned char rec[56];
                if (at <= pos - 20 && pos - 20 - at >= sizeof rec &&
                    source.ReadExact(at, rec, sizeof rec) && Le32(rec) == kZip64EndSig) {
                    count = Le64(rec + 32);
                    size = Le64(rec + 40);
                    offset = Le64(rec + 48);
                    zip64 = true;
                    pos = at;
                }
            }
        }
        if (offset > pos || size > pos - offset) {
            if (zip64) return Damaged("zip: central directory outside the file");
            continue;  // a stray signature inside a comment
        }
        cdOffset = offset;
        cdSize = size;
        declaredCount = count;
        found = true;
        break;
    }
    if (!found) return Damaged("zip: no end of central directory (truncated file?)");
    if (cdSize > kMaxDirectorySize) return Damaged("zip: central directory too large");

    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    if (!source.ReadExact(cdOffset, cd.data(), cd.size()))
        return {ReadErrorCode::Io, "zip: reading the central directory"};

    // Never trust the stated count for allocation: the directory size bounds it.
    entries_.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(declaredCount, cd.size() / 46)));
    std::size_t pos = 0;
    while (pos + 46 <= cd.size()) {
        const unsigned char* p = cd.data() + pos;
        if (Le32(p) != kCentralSig) break;
        ZipEntryInfo e;
        e.flags = Le16(p + 8);
        e.method = Le16(p + 10);
        e.compressedSize = Le32(p + 20);
        e.uncompressedSize = Le32(p + 24);
        std::size_t nameLength = Le16(p + 28), extraLength = Le16(p + 30),
                    commentLength = Le16(p + 32);
        e.localHeaderOffset = Le32(p + 42);
        std::size_t total = 46 + nameLength + extraLength + commentLength;
        if (total > cd.size() - pos)
            return Damaged("zip: directory record runs past the directory");
        e.name.assign(reinterpret_cast<const char*>(p + 46), nameLength);
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        bool needU = e.uncompressedSize == 0xFFFFFFFFu, needC = e.compressedSize == 0xFFFFFFFFu,
             needO = e.localHeaderOffset == 0xFFFFFFFFu;
        if (needU || needC || needO)
            ApplyZip64Extra(p + 46 + nameLength, extraLength, e, needU, needC, needO);
        index_.emplace(PartKey(e.name), entries_.size());
        entries_.push_back(std::move(e));
        pos += total;
    }
    if (entries_.empty()) return Damaged("zip: empty or unreadable central directory");
    return {};
}

const ZipEntryInfo* ZipReader::Find(std::string_view name) const {
    auto it = index_.find(PartKey(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

ReadError ZipReader::Stream(const ZipEntryInfo& entry, const ChunkFn& onChunk) const {
    const std::string& name = entry.name;
    if (!source_) return {ReadErrorCode::Io, name + ": archive not open"};
    if (entry.Encrypted()) return {ReadErrorCode::Encrypted, name + ": encrypted zip entry"};
    if (entry.method != 0 && entry.method != 8)
        return {ReadErrorCode::Unsupported,
                name + ": compression method " + std::to_string(entry.method)};
    if (entry.uncompressedSize > kMaxEntrySize)
        return {ReadErrorCode::Unsupported, name + ": part too large"};

    const std::uint64_t fileSize = source_->Size();
    unsigned char local[30];
    if (entry.localHeaderOffset > fileSize || fileSize - entry.localHeaderOffset < sizeof local ||
        !source_->ReadExact(entry.localHeaderOffset, local, sizeof local) ||
        Le32(local) != kLocalSig)
        return Damaged(name + ": local header missing");
    std::uint64_t dataStart =
        entry.localHeaderOffset + sizeof local + Le16(local + 26) + Le16(local + 28);
    if (dataStart > fileSize || entry.compressedSize > fileSize - dataStart)
        return Damaged(name + ": data runs past the end of the file");

    const std::uint64_t expected = entry.uncompressedSize;
    ThreadCache<InflateWork>::Lease work;
    if (entry.method == 0) {
        if (entry.compressedSize != expected) return Damaged(name + ": stored sizes disagree");
        char* buf = reinterpret_cast<char*>(work->out.get());
        std::uint64_t done = 0;
        while (done < expected) {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kOutputChunk, expected - done));
            if (!source_->ReadExact(dataStart + done, buf, n))
                return {ReadErrorCode::Io, name + ": read failed"};
            done += n;
            std::memset(buf + n, 0, kChunkPadding);
            if (!onChunk(std::string_view(buf, n))) return {};
        }
        return {};
    }

    // Deflate cannot expand more than about 1032:1; a directory claiming more is lying.
    if (expected / 1032 > entry.compressedSize + 1024)
        return Damaged(name + ": implausible compression ratio");

    if (!work->Restart()) return {ReadErrorCode::Io, name + ": inflate init failed"};
    z_stream& zs = work->zs;
    unsigned char* in = work->in.get();
    unsigned char* out = work->out.get();
    std::uint64_t readIn = 0, produced = 0;
    for (;;) {
        if (zs.avail_in == 0 && readIn < entry.compressedSize) {
            std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kInputChunk, entry.compressedSize - readIn));
            if (!source_->ReadExact(dataStart + readIn, in, n))
                return {ReadErrorCode::Io, name + ": read failed"};
            readIn += n;
            zs.next_in = in;
            zs.avail_in = static_cast<uInt>(n);
        }
        // Room for one byte past the stated size, so a stream that would run over is caught.
        std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(kOutputChunk, expected - produced + 1));
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(room);
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t got = room - zs.avail_out;
        if (got > expected - produced) return Damaged(name + ": inflates beyond its stated size");
        if (got > 0) {
            produced += got;
            std::memset(out + got, 0, kChunkPadding);
            if (!onChunk(std::string_view(reinterpret_cast<const char*>(out), got))) return {};
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR) {
            if (zs.avail_in == 0 && readIn >= entry.compressedSize)
                return Damaged(name + ": compressed data truncated");
            if (got == 0) return Damaged(name + ": compressed data damaged");
            continue;
        }
        if (rc != Z_OK) return Damaged(name + ": compressed data damaged");
        if (got == 0 && zs.avail_in == 0 && readIn >= entry.compressedSize)
            return Damaged(name + ": compressed data truncated");
    }
    if (produced != expected) return Damaged(name + ": shorter than its stated size");
    return {};
}

}  // namespace tavolix
