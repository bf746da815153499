#include "platform/zip_archive.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

ReadError Damaged(std::string context) { return {ReadErrorCode::Damaged, std::move(context)}; }

enum class Step { More, End, Bad };

// zlib's inflate over a raw deflate stream: the reference, and the judge of the streams that
// ISA-L refuses.
class ZlibInflate {
  public:
    ZlibInflate() = default;
    ~ZlibInflate() {
        if (ready_) inflateEnd(&zs_);
    }
    ZlibInflate(const ZlibInflate&) = delete;
    ZlibInflate& operator=(const ZlibInflate&) = delete;

    bool Restart() {
        if (ready_) return inflateReset(&zs_) == Z_OK;
        zs_ = z_stream{};
        ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
        return ready_;
    }
    // Inflates from [next, next + avail) into `room` bytes at `out`, advancing the input.
    Step Run(const unsigned char*& next, std::size_t& avail, unsigned char* out, std::size_t room,
             std::size_t& got) {
        zs_.next_in = const_cast<unsigned char*>(next);
        zs_.avail_in = static_cast<uInt>(avail);
        zs_.next_out = out;
        zs_.avail_out = static_cast<uInt>(room);
        int rc = inflate(&zs_, Z_NO_FLUSH);
        got = room - zs_.avail_out;
        next = zs_.next_in;
        avail = zs_.avail_in;
        if (rc == Z_STREAM_END) return Step::End;
        if (rc == Z_OK) return Step::More;
        // No progress possible: more input is wanted, or the stream is damaged.
        if (rc == Z_BUF_ERROR) return got > 0 || avail == 0 ? Step::More : Step::Bad;
        return Step::Bad;
    }

  private:
    z_stream zs_{};
    bool ready_ = false;
};

// ISA-L's inflate (igzip): the same streams at about twice zlib's speed.
class IsalInflate {
  public:
    IsalInflate() : state_(std::make_unique<inflate_state>()) { isal_inflate_init(state_.get()); }

    bool Restart() {
        isal_inflate_reset(state_.get());
        state_->crc_flag = ISAL_DEFLATE;
        state_->hist_bits = 0;
        return true;
    }
    Step Run(const unsigned char*& next, std::size_t& avail, unsigned char* out, std::size_t room,
             std::size_t& got) {
        inflate_state& st = *state_;
        st.next_in = const_cast<unsigned char*>(next);
        st.avail_in = static_cast<std::uint32_t>(avail);
        st.next_out = out;
        st.avail_out = static_cast<std::uint32_t>(room);
        int rc = isal_inflate(&st);
        got = room - st.avail_out;
        next = st.next_in;
        avail = st.avail_in;
        if (rc < 0) return Step::Bad;
        return st.block_state == ISAL_BLOCK_FINISH ? Step::End : Step::More;
    }

  private:
    std::unique_ptr<inflate_state> state_;
};

// Inflate states and buffers, kept by the thread from part to part and file to file.
struct InflateWork {
    InflateWork()
        : in(new unsigned char[kInputChunk]),
          out(new unsigned char[kOutputChunk + ZipReader::kChunkPadding]) {}
    void Recycle() {}

    ZlibInflate zlib;
    std::unique_ptr<IsalInflate> isal;  // made on first use
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<unsigned char[]> out;
};

// Where inflated bytes go: Buffer() is where the next piece is written (kOutputChunk bytes and
// the padding), the same until Hand() hands [from, got) of it over and moves on.
class Output {
  public:
    virtual unsigned char* Buffer() = 0;
    // False stops the stream (not an error).
    virtual bool Hand(std::size_t from, std::size_t got) = 0;

  protected:
    ~Output() = default;
};

// Straight to the chunk function, from one buffer.
class DirectOutput final : public Output {
  public:
    DirectOutput(unsigned char* buffer, const ZipReader::ChunkFn& onChunk)
        : buffer_(buffer), onChunk_(onChunk) {}
    unsigned char* Buffer() override { return buffer_; }
    bool Hand(std::size_t from, std::size_t got) override {
        std::memset(buffer_ + got, 0, ZipReader::kChunkPadding);
        return onChunk_(
            std::string_view(reinterpret_cast<const char*>(buffer_) + from, got - from));
    }

  private:
    unsigned char* buffer_;
    const ZipReader::ChunkFn& onChunk_;
};

// One deflated entry through `engine`, in kInputChunk reads and kOutputChunk pieces; the
// first `skip` bytes of output are not handed over (an earlier run did). `produced` counts the
// output, skipped bytes included.
template <class Engine>
ReadError InflateEntry(Engine& engine, unsigned char* in, ByteSource& source,
                       std::uint64_t dataStart, const ZipEntryInfo& entry, std::uint64_t skip,
                       Output& output, std::uint64_t& produced) {
    const std::string& name = entry.name;
    const std::uint64_t expected = entry.uncompressedSize;
    if (!engine.Restart()) return {ReadErrorCode::Io, name + ": inflate init failed"};
    const unsigned char* next = in;
    std::size_t avail = 0;
    std::uint64_t readIn = 0;
    produced = 0;
    for (;;) {
        if (avail == 0 && readIn < entry.compressedSize) {
            std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kInputChunk, entry.compressedSize - readIn));
            if (!source.ReadExact(dataStart + readIn, in, n))
                return {ReadErrorCode::Io, name + ": read failed"};
            readIn += n;
            next = in;
            avail = n;
        }
        // Room for one byte past the stated size, so a stream that would run over is caught.
        std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(kOutputChunk, expected - produced + 1));
        const std::size_t availBefore = avail;
        std::size_t got = 0;
        Step step = engine.Run(next, avail, output.Buffer(), room, got);
        if (got > expected - produced) return Damaged(name + ": inflates beyond its stated size");
        if (got > 0) {
            std::size_t from =
                produced >= skip
                    ? 0
                    : static_cast<std::size_t>(std::min<std::uint64_t>(got, skip - produced));
            produced += got;
            if (from < got && !output.Hand(from, got)) return {};
        }
        if (step == Step::End) break;
        if (step == Step::Bad) return Damaged(name + ": compressed data damaged");
        if (got == 0 && avail == 0 && readIn >= entry.compressedSize)
            return Damaged(name + ": compressed data truncated");
        if (got == 0 && avail == availBefore && avail > 0)
            return Damaged(name + ": compressed data damaged");
    }
    if (produced != expected) return Damaged(name + ": shorter than its stated size");
    return {};
}

// A deflated entry: ISA-L's inflate, zlib's for what it refuses.
ReadError InflateDeflated(InflateWork& work, ZipReader::Inflate inflate, ByteSource& source,
                          std::uint64_t dataStart, const ZipEntryInfo& entry, Output& output) {
    std::uint64_t produced = 0;
    if (inflate == ZipReader::Inflate::Zlib)
        return InflateEntry(work.zlib, work.in.get(), source, dataStart, entry, 0, output,
                            produced);
    if (!work.isal) work.isal = std::make_unique<IsalInflate>();
    ReadError err =
        InflateEntry(*work.isal, work.in.get(), source, dataStart, entry, 0, output, produced);
    if (err.code != ReadErrorCode::Damaged) return err;
    // zlib decides; what was handed over stays so.
    std::uint64_t again = 0;
    return InflateEntry(work.zlib, work.in.get(), source, dataStart, entry, produced, output,
                        again);
}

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

thread_local bool tInflateAhead = false;

// Parts at least this large are inflated ahead, when that is on.
constexpr std::uint64_t kAheadSize = 1u << 20;

// What inflating ahead works in, kept by the reading thread: the inflating thread's state and
// the pieces passed between the two.
struct AheadWork {
    static constexpr std::size_t kSlots = 8;
    AheadWork() {
        for (auto& d : data) d.reset(new unsigned char[kOutputChunk + ZipReader::kChunkPadding]);
    }
    void Recycle() {}

    InflateWork inflate;
    std::unique_ptr<unsigned char[]> data[kSlots];
};

// The pieces in flight between the inflating thread (Buffer, Hand) and the reading thread.
// Either side that waits is woken only when there is a batch of work for it, not per piece:
// each wake-up is a trip through the scheduler.
class Ring final : public Output {
  public:
    explicit Ring(AheadWork& work) : work_(work) {}

    unsigned char* Buffer() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count_ == AheadWork::kSlots && !stop_) {
            writerWaits_ = true;
            room_.wait(lock, [&] { return count_ <= AheadWork::kSlots / 2 || stop_; });
            writerWaits_ = false;
        }
        return work_.data[write_].get();
    }
    bool Hand(std::size_t from, std::size_t got) override {
        std::memset(work_.data[write_].get() + got, 0, ZipReader::kChunkPadding);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        piece_[write_] = {from, got};
        write_ = (write_ + 1) % AheadWork::kSlots;
        ++count_;
        if (readerWaits_) ready_.notify_one();
        return true;
    }
    void Done(ReadError err, std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = std::move(err);
        failure_ = failure;
        done_ = true;
        ready_.notify_one();
    }
    // Waits for the next piece; false once the inflating thread is done and all is read.
    bool Next(std::string_view& chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count_ == 0 && !done_) {
            readerWaits_ = true;
            ready_.wait(lock, [&] { return count_ > 0 || done_; });
            readerWaits_ = false;
        }
        if (count_ == 0) return false;
        auto [from, got] = piece_[read_];
        chunk = std::string_view(reinterpret_cast<const char*>(work_.data[read_].get()) + from,
                                 got - from);
        return true;
    }
    // The piece Next gave is read.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        read_ = (read_ + 1) % AheadWork::kSlots;
        --count_;
        if (writerWaits_ && count_ <= AheadWork::kSlots / 2) room_.notify_one();
    }
    // The reader wants no more: the inflating thread ends at its next piece.
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        room_.notify_one();
    }
    ReadError Result() {
        if (failure_) std::rethrow_exception(failure_);
        return result_;
    }

  private:
    AheadWork& work_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::pair<std::size_t, std::size_t> piece_[AheadWork::kSlots] = {};
    std::size_t write_ = 0, read_ = 0, count_ = 0;
    bool stop_ = false, done_ = false, writerWaits_ = false, readerWaits_ = false;
    ReadError result_;
    std::exception_ptr failure_;
};

// The entry inflated on a second thread while this one hands the pieces to `onChunk`.
ReadError InflatePartAhead(ZipReader::Inflate inflate, ByteSource& source, std::uint64_t dataStart,
                           const ZipEntryInfo& entry, const ZipReader::ChunkFn& onChunk) {
    ThreadCache<AheadWork>::Lease work;
    Ring ring(*work);
    std::thread inflater([&] {
        ReadError err;
        std::exception_ptr failure;
        try {
            err = InflateDeflated(work->inflate, inflate, source, dataStart, entry, ring);
        } catch (...) {
            failure = std::current_exception();
        }
        ring.Done(std::move(err), failure);
    });
    // However the reading ends (a stop, an exception from onChunk), the inflating thread ends
    // before the ring goes.
    struct Joiner {
        Ring& ring;
        std::thread& thread;
        ~Joiner() {
            ring.Stop();
            thread.join();
        }
    } joiner{ring, inflater};
    std::string_view chunk;
    while (ring.Next(chunk)) {
        bool more = onChunk(chunk);
        ring.Release();
        if (!more) return {};
    }
    ring.Stop();
    return ring.Result();
}

}  // namespace

ReadError ZipReader::Open(ByteSource& file) {
    source_ = &file;
    entries_.clear();
    index_.clear();
    whole_.reset();
    wholeSource_.reset();
    // A small archive is read whole, in one read: its directory and parts then cost no reads
    // of their own, which is most of the system time of reading many small workbooks.
    if (file.Size() <= kReadWholeSize) {
        whole_.emplace();
        std::vector<char>& bytes = (*whole_)->bytes;
        bytes.resize(static_cast<std::size_t>(file.Size()));
        if (file.ReadExact(0, bytes.data(), bytes.size())) {
            wholeSource_ = MakeMemorySource(std::string_view(bytes.data(), bytes.size()));
            source_ = wholeSource_.get();
        } else {
            whole_.reset();
        }
    }
    ByteSource& source = *source_;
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
    if (entry.method == 0) {
        if (entry.compressedSize != expected) return Damaged(name + ": stored sizes disagree");
        ThreadCache<InflateWork>::Lease work;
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

    if (tInflateAhead && expected >= kAheadSize) {
        try {
            return InflatePartAhead(inflate_, *source_, dataStart, entry, onChunk);
        } catch (const std::system_error&) {
            // No second thread to be had: read it here.
        }
    }
    ThreadCache<InflateWork>::Lease work;
    DirectOutput output(work->out.get(), onChunk);
    return InflateDeflated(*work, inflate_, *source_, dataStart, entry, output);
}

void ZipReader::SetInflateAhead(bool on) { tInflateAhead = on; }

bool ZipReader::InflateAhead() { return tInflateAhead; }

}  // namespace tavolix
