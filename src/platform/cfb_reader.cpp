/*
 * Finds and reads the streams of a compound file, whose sectors are linked into chains by a sector
 * table. Opening loads that table first and the directory second, because the directory is itself
 * a chain. A stream is then looked up by name, and its index is used either to copy it whole or to
 * open it for reading on demand. Small streams go through the mini stream, whose chain and table
 * are loaded at first use and kept. Damage is reported beside the bytes still readable, so a
 * caller can get both an error and data.
 */
#include "platform/cfb_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/text_codec.h"

namespace tavolix {
namespace {

// Larger ids are marks, not positions. The sector count is capped at this value, so an id below
// the count cannot be mistaken for a mark.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint64_t kMiniStreamCutoff = 4096;
constexpr unsigned kMiniSectorShift = 6;
constexpr std::uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ReadError Damaged(std::string context) { return {ReadErrorCode::Damaged, std::move(context)}; }

// Folds ASCII letters only; all other bytes of the UTF-8 names must match exactly.
bool NameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// A stream kept in memory: the small ones, which live in the mini stream.
class OwnedBytes final : public ByteSource {
  public:
    explicit OwnedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length) override {
        if (offset >= bytes_.size()) return 0;
        std::size_t n = std::min<std::size_t>(length, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }

  private:
    std::string bytes_;
};

// A stream in regular sectors, read through its checked chain; `size` is what the chain and
// the file hold.
class ChainedSectors final : public ByteSource {
  public:
    // `size` must not exceed what the chain's sectors hold, since ReadAt indexes the chain by
    // offset without a further check. `file` is kept by reference and must outlive this object.
    ChainedSectors(ByteSource& file, std::vector<std::uint32_t> chain, unsigned sectorShift,
                   std::uint64_t size)
        : file_(file), chain_(std::move(chain)), shift_(sectorShift), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length) override {
        if (offset >= size_) return 0;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        auto* dst = static_cast<char*>(out);
        const std::uint64_t mask = (std::uint64_t{1} << shift_) - 1;
        std::size_t done = 0;
        while (done < length) {
            std::uint64_t at = offset + done;
            auto i = static_cast<std::size_t>(at >> shift_);
            // Consecutive sectors, as writers mostly store them, are read in one go.
            std::size_t j = i + 1;
            // With 512-byte sectors and the chain 5, 6, 7, a read of 600 bytes at 700 starts 188
            // bytes into sector 6. That sector has 324 bytes left; sector 7 follows it directly,
            // so the span grows to 836 and one read fetches all 600.
            std::uint64_t span = (std::uint64_t{1} << shift_) - (at & mask);
            while (span < length - done && j < chain_.size() && chain_[j] == chain_[j - 1] + 1) {
                span += std::uint64_t{1} << shift_;
                ++j;
            }
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(span, length - done));
            // The header takes the place of one sector, so sector 0 starts one sector size into
            // the file. In the example above, sector 6 gives 7 * 512 + 188 = 3772.
            std::uint64_t fileOffset =
                ((static_cast<std::uint64_t>(chain_[i]) + 1) << shift_) + (at & mask);
            std::size_t got = file_.ReadAt(fileOffset, dst + done, want);
            done += got;
            if (got < want) break;
        }
        return done;
    }

  private:
    ByteSource& file_;
    std::vector<std::uint32_t> chain_;
    unsigned shift_;
    std::uint64_t size_;
};

}  // namespace

// The source is kept by reference and must outlive the returned object. Any error from either step
// gives nullptr; damage that the steps tolerate shows up later, when a stream is read.
std::unique_ptr<CompoundFile> CompoundFile::Open(ByteSource& source, ReadError& error) {
    std::unique_ptr<CompoundFile> file(new CompoundFile(source));
    error = file->LoadTables();
    if (!error) error = file->LoadDirectory();
    if (error) return nullptr;
    return file;
}

ReadError CompoundFile::LoadTables() {
    unsigned char h[kHeaderSize];
    if (!source_.ReadExact(0, h, sizeof h)) return Damaged("compound file: truncated header");
    static const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(h, kMagic, 8) != 0) return {ReadErrorCode::NotWorkbook, "no compound file"};
    if (Le16(h + 28) != 0xFFFE) return Damaged("compound file: bad byte order mark");
    sectorShift_ = Le16(h + 30);
    if (sectorShift_ != 9 && sectorShift_ != 12)
        return Damaged("compound file: sector size 2^" + std::to_string(sectorShift_));
    if (Le16(h + 32) != kMiniSectorShift) return Damaged("compound file: bad mini sector size");
    sectorSize_ = 1u << sectorShift_;

    // Rounded up: a file of 1300 bytes with 512-byte sectors has two after the header, the second
    // holding only 276 bytes.
    std::uint64_t fileSize = source_.Size();
    // The header fills sector -1; a last sector cut short by the writer still counts.
    if (fileSize > sectorSize_)
        sectorCount_ = (fileSize - sectorSize_ + sectorSize_ - 1) >> sectorShift_;
    sectorCount_ = std::min<std::uint64_t>(sectorCount_, kMaxRegularSector);
    if (sectorCount_ == 0) return Damaged("compound file: no sectors");

    std::uint32_t fatSectors = Le32(h + 44);
    firstDirSector_ = Le32(h + 48);
    firstMiniFatSector_ = Le32(h + 60);
    miniFatSectors_ = Le32(h + 64);
    std::uint32_t difatSector = Le32(h + 68);
    std::uint32_t difatSectors = Le32(h + 72);

    // Only the table sectors that describe sectors of this file matter.
    const std::uint32_t perSector = sectorSize_ / 4;
    // The header's count is only an upper bound here. With 128 entries per table sector, 300
    // sectors need three table sectors, however many the header claims, so a false count cannot
    // inflate the allocations below.
    std::uint64_t wanted =
        std::min<std::uint64_t>(fatSectors, (sectorCount_ + perSector - 1) / perSector);
    if (wanted == 0) return Damaged("compound file: empty sector table");

    // Ids of the table sectors, in table order. The header holds the first 109; the rest come from
    // a linked list of sectors.
    std::vector<std::uint32_t> fatIds;
    fatIds.reserve(static_cast<std::size_t>(wanted));
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatIds.size() < wanted; ++i)
        fatIds.push_back(Le32(h + 76 + 4 * i));
    std::vector<bool> seen;
    std::vector<unsigned char> buf(sectorSize_);
    for (std::uint32_t n = 0; fatIds.size() < wanted && n < difatSectors; ++n) {
        if (difatSector >= sectorCount_)
            break;  // ends the list; missing tables show as damage later
        // Allocated only when the list is used, which files whose table fits the header's ids do
        // not need.
        if (seen.empty()) seen.assign(static_cast<std::size_t>(sectorCount_), false);
        if (seen[difatSector]) return Damaged("compound file: loop in the sector table list");
        seen[difatSector] = true;
        // The whole sector is needed, because its last four bytes link to the next one. A 512-byte
        // sector thus carries 127 ids and a link.
        if (!source_.ReadExact(SectorOffset(difatSector), buf.data(), sectorSize_))
            return Damaged("compound file: sector table list past the end of the file");
        for (std::uint32_t k = 0; k + 1 < perSector && fatIds.size() < wanted; ++k)
            fatIds.push_back(Le32(buf.data() + 4 * k));
        difatSector = Le32(buf.data() + 4 * (perSector - 1));
    }

    // Entries whose table sector cannot be read stay marked free, and FollowChain reports that
    // mark as a broken chain. Damage here therefore affects only the streams that depend on it.
    fat_.assign(static_cast<std::size_t>(sectorCount_), kFreeSector);
    for (std::size_t i = 0; i < fatIds.size(); ++i) {
        std::uint32_t id = fatIds[i];
        if (id >= sectorCount_) continue;  // free or foreign: its chains fail when followed
        // A table sector cut short by the end of the file still supplies the entries it holds.
        std::size_t got = source_.ReadAt(SectorOffset(id), buf.data(), sectorSize_);
        // The position in the list, not the id, tells which sectors a table sector describes: with
        // 128 entries each, the third covers sectors 256 to 383. A skipped id must therefore still
        // use up its place.
        std::size_t base = i * perSector;
        for (std::size_t k = 0; k < got / 4 && base + k < fat_.size(); ++k)
            fat_[base + k] = Le32(buf.data() + 4 * k);
    }
    return {};
}

// Collects up to `limit` sectors of a chain; `count` is the number of sectors that exist. On an
// error `chain` keeps the sectors before the damage, which callers go on to read. An end mark
// before `limit` is no error, so callers must bound their sizes by the length of the chain.
ReadError CompoundFile::FollowChain(const std::vector<std::uint32_t>& fat, std::uint32_t start,
                                    std::uint64_t limit, std::uint64_t count,
                                    std::vector<std::uint32_t>& chain, const char* what) const {
    chain.clear();
    if (limit == 0) return {};
    std::vector<bool> seen(static_cast<std::size_t>(std::min<std::uint64_t>(count, fat.size())),
                           false);
    std::uint32_t sector = start;
    while (chain.size() < limit) {
        if (sector == kEndOfChain) break;
        if (sector > kMaxRegularSector) return Damaged(std::string(what) + ": broken sector chain");
        if (sector >= count)
            return Damaged(std::string(what) + ": sector past the end of the file");
        // `seen` is no longer than the table, so this check also guards the lookups in `seen` and
        // `fat` below. It matters when the table describes fewer sectors than there are.
        if (sector >= seen.size())
            return Damaged(std::string(what) + ": sector without a table entry");
        // Without this a loop would repeat sectors until `limit` is reached and return them as
        // stream data.
        if (seen[sector]) return Damaged(std::string(what) + ": loop in the sector chain");
        seen[sector] = true;
        chain.push_back(sector);
        sector = fat[sector];
    }
    return {};
}

// Reads at most `size` bytes, less if the chain is shorter. After a failed read `out` is cut to
// the bytes that arrived, so it holds no zero padding.
ReadError CompoundFile::ReadSectors(const std::vector<std::uint32_t>& chain, std::uint64_t size,
                                    std::string& out, const char* what) {
    size = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(chain.size()) << sectorShift_);
    out.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    // Writers mostly store streams in consecutive sectors: read those runs in one go.
    for (std::size_t i = 0; i < chain.size() && done < size;) {
        // The chain 4, 5, 6, 9 takes two reads: one of three sectors, then one of a single sector.
        std::size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
        std::uint64_t want =
            std::min<std::uint64_t>(size - done, static_cast<std::uint64_t>(j - i) << sectorShift_);
        std::size_t got = source_.ReadAt(SectorOffset(chain[i]), out.data() + done,
                                         static_cast<std::size_t>(want));
        done += got;
        if (got < want) {
            out.resize(static_cast<std::size_t>(done));
            return Damaged(std::string(what) + ": cut short by the end of the file");
        }
        i = j;
    }
    return {};
}

ReadError CompoundFile::LoadDirectory() {
    std::vector<std::uint32_t> chain;
    ReadError chainError =
        FollowChain(fat_, firstDirSector_, sectorCount_, sectorCount_, chain, "directory");
    std::string bytes;
    ReadError readError = ReadSectors(
        chain, static_cast<std::uint64_t>(chain.size()) << sectorShift_, bytes, "directory");
    // A partial entry at the end is dropped by the division.
    std::size_t count = bytes.size() / kDirEntrySize;
    if (count == 0)
        return chainError  ? chainError
               : readError ? readError
                           : Damaged("compound file: empty directory");
    // A directory cut short still serves the entries before the damage.
    entries_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * kDirEntrySize;
        CfbEntry& e = entries_[i];
        // The stored length is in bytes and counts the terminator: "Book" has length 10, so five
        // units, and the loop drops the zero. The cap of 32 units keeps a bad length inside the
        // 64-byte name field.
        std::size_t units = std::min<std::size_t>(Le16(p + 64) / 2, 32);
        while (units > 0 && Le16(p + 2 * (units - 1)) == 0) --units;
        AppendUtf16LeAsUtf8(p, units, e.name);
        e.type = p[66];
        e.left = Le32(p + 68);
        e.right = Le32(p + 72);
        e.child = Le32(p + 76);
        e.start = Le32(p + 116);
        e.size = Le32(p + 120);
        // Small-sector files leave the high half undefined.
        if (sectorShift_ != 9) e.size |= static_cast<std::uint64_t>(Le32(p + 124)) << 32;
    }
    // Later code takes the root's child, start and size from entry 0 without checking its type
    // again.
    if (entries_[0].type != 5) return Damaged("compound file: no root storage");
    return {};
}

// Walks the sibling tree below the root without relying on its sort order, so a badly sorted tree
// still gives the stream. Children of other storages are not entered, which keeps a stream of the
// same name in a nested storage from matching.
std::optional<std::size_t> CompoundFile::FindRootStream(std::string_view name) const {
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack{entries_.empty() ? kNoEntry : entries_[0].child};
    bool broken = false;
    while (!stack.empty()) {
        std::uint32_t i = stack.back();
        stack.pop_back();
        if (i == kNoEntry) continue;
        // An index out of range or met twice marks the tree as damaged. Since no entry is expanded
        // twice, a looped tree still ends the walk.
        if (i >= entries_.size() || seen[i]) {
            broken = true;
            continue;
        }
        seen[i] = true;
        const CfbEntry& e = entries_[i];
        if (e.type == 2 && NameEquals(e.name, name)) return i;
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
    // A damaged sibling tree may hide the stream: look at every entry then.
    if (broken) {
        // This scan ignores the hierarchy, so it can also match a stream inside a nested storage.
        // Entry 0 is the root and is skipped.
        for (std::size_t i = 1; i < entries_.size(); ++i)
            if (entries_[i].type == 2 && NameEquals(entries_[i].name, name)) return i;
    }
    return std::nullopt;
}

// `out` can hold the readable start of the stream even when an error is returned.
ReadError CompoundFile::ReadStream(std::size_t index, std::string& out) {
    out.clear();
    if (index >= entries_.size()) return Damaged("compound file: no such stream");
    const CfbEntry& entry = entries_[index];
    if (entry.size == 0) return {};
    // Some writers keep small streams in regular sectors; then there is no mini stream at all.
    if (entry.size < kMiniStreamCutoff && entry.type != 5 && entries_[0].size > 0)
        return ReadMiniStream(entry, out);
    std::vector<std::uint32_t> chain;
    // Rounded up: 5000 bytes need ten sectors of 512. The chain is followed no further, so damage
    // beyond the stream's size goes unnoticed.
    std::uint64_t sectors = (entry.size + sectorSize_ - 1) >> sectorShift_;
    ReadError error =
        FollowChain(fat_, entry.start, sectors, sectorCount_, chain, entry.name.c_str());
    ReadError readError = ReadSectors(chain, entry.size, out, entry.name.c_str());
    // The chain error comes first, as it lies closer to the cause of missing bytes.
    return error ? error : readError;
}

// The result is not null even on an error: it then serves what could be reached, possibly nothing.
// Streams in the mini stream are copied into memory, the larger ones read on demand.
std::unique_ptr<ByteSource> CompoundFile::OpenStream(std::size_t index, ReadError& error) {
    error = {};
    if (index >= entries_.size()) {
        error = Damaged("compound file: no such stream");
        return std::make_unique<OwnedBytes>(std::string());
    }
    const CfbEntry& entry = entries_[index];
    if (entry.size == 0 ||
        (entry.size < kMiniStreamCutoff && entry.type != 5 && entries_[0].size > 0)) {
        std::string bytes;
        error = ReadStream(index, bytes);
        return std::make_unique<OwnedBytes>(std::move(bytes));
    }
    std::vector<std::uint32_t> chain;
    std::uint64_t sectors = (entry.size + sectorSize_ - 1) >> sectorShift_;
    error = FollowChain(fat_, entry.start, sectors, sectorCount_, chain, entry.name.c_str());
    // What the chain holds, up to the first sector the file cuts short.
    std::uint64_t size = std::min<std::uint64_t>(
        entry.size, static_cast<std::uint64_t>(chain.size()) << sectorShift_);
    const std::uint64_t fileSize = source_.Size();
    std::uint64_t held = 0;
    // Checks against the file size without reading. The last sector needs only the stream's own
    // bytes: for 5000 bytes in 512-byte sectors the tenth needs 392, so missing padding after them
    // is no damage.
    for (std::uint32_t sector : chain) {
        if (held >= size) break;
        std::uint64_t at = SectorOffset(sector);
        std::uint64_t avail =
            at < fileSize ? std::min<std::uint64_t>(sectorSize_, fileSize - at) : 0;
        std::uint64_t want = std::min<std::uint64_t>(sectorSize_, size - held);
        // Stopping at the first short sector keeps `held` an unbroken run from the stream's start,
        // as ReadAt of the new source expects.
        if (avail < want) {
            held += avail;
            if (!error) error = Damaged(entry.name + ": cut short by the end of the file");
            break;
        }
        held += want;
    }
    // The new source refers to the underlying file, not to this object, and so depends only on the
    // file staying alive.
    return std::make_unique<ChainedSectors>(source_, std::move(chain), sectorShift_, held);
}

// Resolves two levels: the mini table links 64-byte mini sectors into the stream, and each mini
// sector lies inside a regular sector of the root entry's chain.
ReadError CompoundFile::ReadMiniStream(const CfbEntry& entry, std::string& out) {
    const CfbEntry& root = entries_[0];
    if (!miniStreamLoaded_) {
        // Set before the attempt, so a failed load is not repeated for each stream. The chain then
        // stays empty, the mini sector count is zero, and every later small stream that needs a
        // sector fails in FollowChain.
        miniStreamLoaded_ = true;
        std::uint64_t sectors = (root.size + sectorSize_ - 1) >> sectorShift_;
        ReadError e =
            FollowChain(fat_, root.start, sectors, sectorCount_, miniStreamChain_, "mini stream");
        if (e) miniStreamChain_.clear();  // every small stream lives there: none can be trusted
    }
    std::uint64_t miniBytes = std::min<std::uint64_t>(
        root.size, static_cast<std::uint64_t>(miniStreamChain_.size()) << sectorShift_);
    // Rounded down to whole mini sectors within the loaded chain. FollowChain rejects ids from
    // this count on, which keeps the index into `miniStreamChain_` below in range.
    std::uint64_t miniCount = miniBytes >> kMiniSectorShift;
    if (!miniFatLoaded_) {
        miniFatLoaded_ = true;
        std::vector<std::uint32_t> chain;
        // Errors of this load are dropped on purpose of the lookup: a table left short makes
        // FollowChain report a missing entry for just those streams that reach it.
        FollowChain(fat_, firstMiniFatSector_,
                    std::min<std::uint64_t>(miniFatSectors_, sectorCount_), sectorCount_, chain,
                    "mini sector table");
        std::string bytes;
        ReadSectors(chain, static_cast<std::uint64_t>(chain.size()) << sectorShift_, bytes,
                    "mini sector table");
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() / 4, miniCount));
        miniFat_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            miniFat_[i] = Le32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i);
    }
    std::vector<std::uint32_t> chain;
    std::uint64_t sectors = (entry.size + kMiniSectorSize - 1) >> kMiniSectorShift;
    ReadError error =
        FollowChain(miniFat_, entry.start, sectors, miniCount, chain, entry.name.c_str());
    std::uint64_t size = std::min<std::uint64_t>(
        entry.size, static_cast<std::uint64_t>(chain.size()) << kMiniSectorShift);
    out.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    for (std::uint32_t mini : chain) {
        if (done >= size) break;
        std::uint64_t at = static_cast<std::uint64_t>(mini) << kMiniSectorShift;
        // With 512-byte sectors, mini sector 19 starts at byte 1216 of the mini stream: index 2 in
        // the chain, 192 bytes into that sector. Mini sectors do not straddle two sectors, as 64
        // divides both allowed sector sizes.
        std::uint32_t host = miniStreamChain_[static_cast<std::size_t>(at >> sectorShift_)];
        std::uint64_t offset = SectorOffset(host) + (at & (sectorSize_ - 1));
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSectorSize, size - done));
        std::size_t got = source_.ReadAt(offset, out.data() + done, want);
        done += got;
        if (got < want) {
            out.resize(static_cast<std::size_t>(done));
            return error ? error : Damaged(entry.name + ": cut short by the end of the file");
        }
    }
    return error;
}

}  // namespace tavolix
