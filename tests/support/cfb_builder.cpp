/*
 * Builds workbook files in memory as byte strings, from the innermost piece outwards. The cell and
 * string helpers make single records through Record; BuildBiffStream joins globals and sheets,
 * fills in the sheet offsets and then encrypts in place; BuildCompoundFile cuts streams into
 * sectors and puts header and allocation tables around them. BuildXls runs the last two in that
 * order. Integers go out little-endian through PutLe16 and PutLe32, which keep just the low bits,
 * so range checks are left to the caller.
 */
#include "support/cfb_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/legacy_crypto.h"

namespace tavolix::testing {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
// Same value as kFreeSector, but used for directory links: no sibling or no child.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

// Decodes UTF-8 without validating it, so the input must be well formed. A code point past 0xFFFF
// becomes a surrogate pair: U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00.
std::u16string Utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        // The bound on i + k stops a sequence cut off at the end of the text from reading past it.
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// True when the units from `from` on fit in one byte, and also when none are left. SstRecords
// passes `from` to ask about the rest of a string it has to split.
bool Narrow(const std::u16string& units, std::size_t from = 0) {
    return std::all_of(units.begin() + static_cast<std::ptrdiff_t>(from), units.end(),
                       [](char16_t u) { return u < 256; });
}

// With `wide` false the high byte is dropped, so callers ask Narrow first.
void PutUnits(std::string& out, const std::u16string& units, bool wide, std::size_t from = 0,
              std::size_t count = std::string::npos) {
    // npos is handled apart because from + npos would wrap around and cut the range short.
    std::size_t end =
        std::min(units.size(), count == std::string::npos ? units.size() : from + count);
    for (std::size_t i = from; i < end; ++i) {
        out += static_cast<char>(units[i] & 0xFF);
        if (wide) out += static_cast<char>(units[i] >> 8);
    }
}

void Put64(std::string& out, std::uint64_t v) {
    PutLe32(out, static_cast<std::uint32_t>(v));
    PutLe32(out, static_cast<std::uint32_t>(v >> 32));
}

// Row, column and XF index, the six bytes that the single-cell records here start with.
std::string CellHead(unsigned row, unsigned col, unsigned xf) {
    std::string p;
    PutLe16(p, row);
    PutLe16(p, col);
    PutLe16(p, xf);
    return p;
}

}  // namespace

void PutLe16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutLe32(std::string& out, std::uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

void PutDouble(std::string& out, double value) { Put64(out, std::bit_cast<std::uint64_t>(value)); }

// Lays out sectors in a fixed order: large streams, mini stream, mini FAT, directory, FAT, DIFAT.
// The header goes in front at the end, once the start sectors and counts are known, and fills one
// sector itself, so sector n lies at (n + 1) * ss.
std::string BuildCompoundFile(const std::vector<CfbStream>& streams, const CfbOptions& options,
                              CfbLayout* layout) {
    const std::size_t ss = std::size_t{1} << options.sectorShift;
    // fat and body grow together: entry i describes the i-th sector of body, and fat.size() is the
    // number of the next sector to hand out.
    std::vector<std::uint32_t> fat;
    std::string body;
    // Appends data as one run of consecutive sectors and returns the first. With 512-byte sectors,
    // 1000 bytes take two: the first entry points to the second, the second ends the chain, and 24
    // pad bytes follow. Empty data takes no sector and returns kEndOfChain.
    auto allocate = [&](const std::string& data, char pad) -> std::uint32_t {
        std::size_t n = (data.size() + ss - 1) / ss;
        if (n == 0) return kEndOfChain;
        auto start = static_cast<std::uint32_t>(fat.size());
        for (std::size_t i = 0; i < n; ++i)
            fat.push_back(i + 1 < n ? static_cast<std::uint32_t>(start + i + 1) : kEndOfChain);
        body += data;
        body.append(n * ss - data.size(), pad);
        return start;
    };

    CfbLayout info;
    info.sectorSize = ss;
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    for (const auto& s : streams) {
        // The limit has to equal the cut-off written to the header below, since a reader picks FAT
        // or mini FAT by stream size: 4095 bytes go to the mini stream, 4096 do not.
        bool small = options.miniStream && s.data.size() < 4096;
        info.inMini.push_back(small);
        if (small && !s.data.empty()) {
            // Mini sectors are 64 bytes: a 100-byte stream takes two, with 28 bytes of padding.
            // The start recorded here counts mini sectors, so it means something only together
            // with inMini.
            std::size_t n = (s.data.size() + 63) / 64;
            auto start = static_cast<std::uint32_t>(miniFat.size());
            for (std::size_t i = 0; i < n; ++i)
                miniFat.push_back(i + 1 < n ? static_cast<std::uint32_t>(start + i + 1)
                                            : kEndOfChain);
            mini += s.data;
            mini.append(n * 64 - s.data.size(), '\0');
            info.starts.push_back(start);
        } else if (small) {
            info.starts.push_back(kEndOfChain);
        } else {
            info.starts.push_back(allocate(s.data, '\0'));
        }
    }
    // The mini stream is itself an ordinary sector chain, which the root entry points to. It can
    // be allocated only after the loop has gathered the small streams.
    std::uint32_t miniStart = allocate(mini, '\0');
    std::string miniFatBytes;
    for (auto v : miniFat) PutLe32(miniFatBytes, v);
    // Padding with 0xFF makes the unused slots of the last mini FAT sector read as kFreeSector.
    std::uint32_t miniFatStart = allocate(miniFatBytes, '\xFF');
    std::uint32_t miniFatSectors = static_cast<std::uint32_t>((miniFatBytes.size() + ss - 1) / ss);

    // Directory: root, then the streams under a balanced tree in the container's name order.
    std::vector<std::size_t> order(streams.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sort key: the name with ASCII letters in upper case; other letters stay as they are.
    auto key = [&](std::size_t i) {
        std::u16string u = Utf16(streams[i].name);
        for (auto& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 32);
        return u;
    };
    // Shorter names come first whatever their letters, so "Book" sorts before "Workbook"; equal
    // lengths compare by code unit. A reader that searches the tree relies on this order and would
    // miss streams without it.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        auto ka = key(a), kb = key(b);
        return ka.size() != kb.size() ? ka.size() < kb.size() : ka < kb;
    });
    // Indexed by the stream's place in `streams`, not by its sorted position.
    std::vector<std::uint32_t> left(streams.size(), kNoEntry), right(streams.size(), kNoEntry);
    // Takes the middle of the half-open range [lo, hi) as the node and builds each half below it.
    // With three streams, order[1] is the root's child, with order[0] on its left and order[2] on
    // its right. An empty range gives kNoEntry.
    std::function<std::uint32_t(std::size_t, std::size_t)> tree = [&](std::size_t lo,
                                                                      std::size_t hi) {
        if (lo >= hi) return kNoEntry;
        std::size_t mid = (lo + hi) / 2;
        std::size_t idx = order[mid];
        left[idx] = tree(lo, mid);
        right[idx] = tree(mid + 1, hi);
        // Directory ids are one higher than stream indexes because the root entry is id 0.
        return static_cast<std::uint32_t>(idx + 1);
    };
    std::uint32_t rootChild = tree(0, order.size());

    // Appends one 128-byte directory entry. The name field is 64 bytes with its terminating zero,
    // so a name may have at most 31 UTF-16 units.
    auto entry = [](std::string& dir, std::string_view name, std::uint8_t type, std::uint32_t l,
                    std::uint32_t r, std::uint32_t child, std::uint32_t start, std::uint64_t size) {
        std::string e;
        std::u16string u = Utf16(name);
        PutUnits(e, u, true);
        e.append(64 - e.size(), '\0');
        // The length is in bytes and counts the terminator: "Book" gives 10. Unused entries have
        // length 0.
        PutLe16(e, name.empty() ? 0 : static_cast<unsigned>((u.size() + 1) * 2));
        e += static_cast<char>(type);
        e += static_cast<char>(1);  // black
        PutLe32(e, l);
        PutLe32(e, r);
        PutLe32(e, child);
        e.append(16 + 4 + 16, '\0');  // class id, state bits, times
        PutLe32(e, start);
        Put64(e, size);
        dir += e;
    };
    std::string dir;
    // Must be written first to become id 0. Its start and size describe the mini stream.
    entry(dir, "Root Entry", 5, kNoEntry, kNoEntry, rootChild, miniStart, mini.size());
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(dir, streams[i].name, 2, left[i], right[i], kNoEntry, info.starts[i],
              streams[i].data.size());
    while (dir.size() % ss) entry(dir, "", 0, kNoEntry, kNoEntry, kNoEntry, 0, 0);
    // The unused entries added above already fill the last directory sector, so allocate adds no
    // padding and the division below is exact.
    std::uint32_t dirStart = allocate(dir, '\0');
    std::uint32_t dirSectors = static_cast<std::uint32_t>(dir.size() / ss);

    // FAT sectors past the header's 109 are listed in chained DIFAT sectors after the FAT.
    std::size_t perFat = ss / 4;
    // FAT and DIFAT sectors need FAT entries of their own, so the counts are raised until they
    // agree. With 128 content sectors of 512 bytes, one FAT sector makes 129 entries, which need
    // two; two make 130, which still fit in two, and the loop ends.
    std::size_t fatSectors = 1, difatSectors = 0;
    while (true) {
        std::size_t total = fat.size() + fatSectors + difatSectors;
        std::size_t needFat = (total + perFat - 1) / perFat;
        // A DIFAT sector gives its last slot to the link, leaving perFat - 1 for FAT sectors. With
        // 512-byte sectors, 110 to 236 FAT sectors need one DIFAT sector and 237 need two.
        std::size_t needDifat = needFat > 109 ? (needFat - 109 + perFat - 2) / (perFat - 1) : 0;
        if (needFat == fatSectors && needDifat == difatSectors) break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    // Taken before the entries are pushed, so the FAT sectors form one run from here. SetFatEntry
    // depends on that.
    auto firstFat = static_cast<std::uint32_t>(fat.size());
    for (std::size_t i = 0; i < fatSectors; ++i) fat.push_back(kFatSector);
    auto firstDifat = static_cast<std::uint32_t>(fat.size());
    // The mark for a DIFAT sector, as kFatSector is for a FAT sector.
    for (std::size_t i = 0; i < difatSectors; ++i) fat.push_back(0xFFFFFFFC);
    std::string fatBytes;
    for (auto v : fat) PutLe32(fatBytes, v);
    // Slots past the last sector read as kFreeSector.
    fatBytes.append(fatSectors * ss - fatBytes.size(), '\xFF');
    body += fatBytes;
    for (std::size_t d = 0; d < difatSectors; ++d) {
        std::string sector;
        for (std::size_t k = 0; k + 1 < perFat; ++k) {
            // Continues where the header's list ends: with 512-byte sectors, the first DIFAT
            // sector covers FAT sectors 109 to 235 and the second starts at 236.
            std::size_t i = 109 + d * (perFat - 1) + k;
            PutLe32(sector,
                    i < fatSectors ? static_cast<std::uint32_t>(firstFat + i) : kFreeSector);
        }
        PutLe32(sector, d + 1 < difatSectors ? static_cast<std::uint32_t>(firstDifat + d + 1)
                                             : kEndOfChain);
        body += sector;
    }

    std::string h = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    h.append(16, '\0');
    PutLe16(h, 0x3E);
    PutLe16(h, options.sectorShift == 12 ? 4 : 3);
    PutLe16(h, 0xFFFE);
    PutLe16(h, options.sectorShift);
    // The mini sector shift: 1 << 6 is the 64 used for the mini stream.
    PutLe16(h, 6);
    h.append(6, '\0');
    // The directory sector count is stored only with 4096-byte sectors; the version with 512-byte
    // sectors keeps it zero.
    PutLe32(h, options.sectorShift == 12 ? dirSectors : 0);
    PutLe32(h, static_cast<std::uint32_t>(fatSectors));
    PutLe32(h, dirStart);
    PutLe32(h, 0);
    PutLe32(h, 4096);
    PutLe32(h, miniFat.empty() ? kEndOfChain : miniFatStart);
    PutLe32(h, miniFatSectors);
    PutLe32(h, difatSectors ? firstDifat : kEndOfChain);
    PutLe32(h, static_cast<std::uint32_t>(difatSectors));
    for (std::size_t i = 0; i < 109; ++i)
        PutLe32(h, i < fatSectors ? static_cast<std::uint32_t>(firstFat + i) : kFreeSector);
    // The fields above come to exactly 512 bytes, so this adds nothing for small sectors and 3584
    // bytes for large ones.
    h.append(ss - h.size(), '\0');

    // One sector is added for the header, as in SectorOffset.
    info.fatOffset = (static_cast<std::size_t>(firstFat) + 1) * ss;
    info.miniFatStart = miniFatStart;
    info.difatStart = difatSectors ? firstDifat : kEndOfChain;
    if (layout) *layout = info;
    return h + body;
}

// Overwrites four bytes in place, so nothing else moves. With the FAT at offset 1024, sector 3 has
// its entry at 1036. It reaches the main FAT, not the mini FAT.
void SetFatEntry(std::string& file, const CfbLayout& layout, std::uint32_t sector,
                 std::uint32_t value) {
    std::string v;
    PutLe32(v, value);
    file.replace(layout.fatOffset + 4 * static_cast<std::size_t>(sector), 4, v);
}

// Type, length, payload. The length is 16 bits wide, so a payload must stay below 65536 bytes;
// SstRecords splits its data for this reason.
std::string Record(std::uint16_t type, std::string_view payload) {
    std::string r;
    PutLe16(r, type);
    PutLe16(r, static_cast<unsigned>(payload.size()));
    r += payload;
    return r;
}

// The length counts UTF-16 units, not bytes, and must be at most 255 with `shortLength`. "é" fits
// in a byte and gives 01 00 00 E9; "€" does not and gives 01 00 01 AC 20.
std::string Biff8String(std::string_view utf8, bool shortLength) {
    std::u16string u = Utf16(utf8);
    std::string out;
    if (shortLength)
        out += static_cast<char>(u.size());
    else
        PutLe16(out, static_cast<unsigned>(u.size()));
    bool wide = !Narrow(u);
    out += static_cast<char>(wide ? 1 : 0);
    PutUnits(out, u, wide);
    return out;
}

// There is no flag byte here, and the length counts bytes. The bytes are copied unconverted.
std::string Biff5String(std::string_view bytes, bool shortLength) {
    std::string out;
    if (shortLength)
        out += static_cast<char>(bytes.size());
    else
        PutLe16(out, static_cast<unsigned>(bytes.size()));
    out += bytes;
    return out;
}

std::string NumberCell(unsigned row, unsigned col, unsigned xf, double value) {
    std::string p = CellHead(row, col, xf);
    PutDouble(p, value);
    return Record(0x0203, p);
}

// `rk` is the number already in its packed form; nothing is encoded here.
std::string RkCell(unsigned row, unsigned col, unsigned xf, std::uint32_t rk) {
    std::string p = CellHead(row, col, xf);
    PutLe32(p, rk);
    return Record(0x027E, p);
}

// Needs at least one pair, because the last column is worked out from the count: three pairs from
// column 2 end at column 4.
std::string MulRkCell(unsigned row, unsigned firstCol,
                      const std::vector<std::pair<unsigned, std::uint32_t>>& xfRk) {
    std::string p;
    PutLe16(p, row);
    PutLe16(p, firstCol);
    for (const auto& [xf, rk] : xfRk) {
        PutLe16(p, xf);
        PutLe32(p, rk);
    }
    PutLe16(p, static_cast<unsigned>(firstCol + xfRk.size() - 1));
    return Record(0x00BD, p);
}

std::string LabelSstCell(unsigned row, unsigned col, unsigned xf, std::uint32_t index) {
    std::string p = CellHead(row, col, xf);
    PutLe32(p, index);
    return Record(0x00FD, p);
}

std::string LabelCell(unsigned row, unsigned col, unsigned xf, std::string_view text, bool biff5) {
    return Record(0x0204, CellHead(row, col, xf) + (biff5 ? Biff5String(text) : Biff8String(text)));
}

// The final flag tells a reader whether `value` is a boolean or an error code.
std::string BoolErrCell(unsigned row, unsigned col, unsigned xf, std::uint8_t value, bool error) {
    std::string p = CellHead(row, col, xf);
    p += static_cast<char>(value);
    p += static_cast<char>(error ? 1 : 0);
    return Record(0x0205, p);
}

namespace {
// `value` must be exactly eight bytes, the cached result, or the fields after it shift. `tokens`
// is the parsed expression, preceded by its length.
std::string FormulaRecord(unsigned row, unsigned col, unsigned xf, std::string_view value,
                          std::string_view tokens) {
    std::string p = CellHead(row, col, xf);
    p += value;
    PutLe16(p, 0);
    PutLe32(p, 0);
    PutLe16(p, static_cast<unsigned>(tokens.size()));
    p += tokens;
    return Record(0x0006, p);
}
}  // namespace

// The number is stored twice, as cached result and as the formula's one token, so recalculating
// gives the same value.
std::string FormulaNumber(unsigned row, unsigned col, unsigned xf, double value) {
    std::string v, t = "\x1F";  // a number constant
    PutDouble(v, value);
    PutDouble(t, value);
    return FormulaRecord(row, col, xf, v, t);
}

// A result that is no number has 0xFFFF in its last two bytes, a pattern that as a double would be
// a NaN. Error 7 is stored as 02 00 07 00 00 00 FF FF, with the tokens 1C 07.
std::string FormulaSpecial(unsigned row, unsigned col, unsigned xf, std::uint8_t kind,
                           std::uint8_t value) {
    std::string v;
    v += static_cast<char>(kind);
    v += '\0';
    v += static_cast<char>(value);
    v.append(3, '\0');
    v += "\xFF\xFF";
    // The tokens agree with the cached value for booleans and errors; both text kinds get the
    // empty text constant. That literal needs its explicit length because it contains zero bytes.
    std::string t;
    if (kind == 1)
        t = std::string("\x1D") + static_cast<char>(value);
    else if (kind == 2)
        t = std::string("\x1C") + static_cast<char>(value);
    else
        t = std::string("\x17\x00\x00", 3);  // an empty text constant
    return FormulaRecord(row, col, xf, v, t);
}

std::string StringRecord(std::string_view text, bool biff5) {
    return Record(0x0207, biff5 ? Biff5String(text) : Biff8String(text));
}

// The row fields are two bytes wide in BIFF5 and four in BIFF8, which moves the columns after
// them.
std::string Dimensions(std::uint32_t firstRow, std::uint32_t lastRow, unsigned firstCol,
                       unsigned lastCol, bool biff5) {
    std::string p;
    if (biff5) {
        PutLe16(p, firstRow & 0xFFFF);
        PutLe16(p, lastRow & 0xFFFF);
    } else {
        PutLe32(p, firstRow);
        PutLe32(p, lastRow);
    }
    PutLe16(p, firstCol);
    PutLe16(p, lastCol);
    PutLe16(p, 0);
    return Record(0x0200, p);
}

std::string SstRecords(const std::vector<SstEntry>& strings, std::size_t maxPayload,
                       std::uint32_t declaredUnique) {
    // One payload per record: the first becomes the SST record, the others CONTINUE records. An
    // empty string list still gives the first.
    std::vector<std::string> recs(1);
    // Compares before subtracting, since a record may already be larger than maxPayload and the
    // difference would wrap.
    auto room = [&] {
        return maxPayload > recs.back().size() ? maxPayload - recs.back().size() : 0;
    };
    // Adds a piece that must not be split, opening a new record if it does not fit. An empty
    // record takes it regardless, so no empty record is left behind.
    auto put = [&](const std::string& bytes) {
        if (bytes.size() > room() && !recs.back().empty()) recs.emplace_back();
        recs.back() += bytes;
    };
    std::string head;
    PutLe32(head, static_cast<std::uint32_t>(strings.size()));
    // A caller can declare a unique count that differs from the strings present; 0xFFFFFFFF means
    // the true count.
    PutLe32(head, declaredUnique == 0xFFFFFFFF ? static_cast<std::uint32_t>(strings.size())
                                               : declaredUnique);
    recs.back() = head;
    for (const auto& s : strings) {
        std::u16string u = Utf16(s.text);
        bool wide = !Narrow(u);
        std::string h;
        PutLe16(h, static_cast<unsigned>(u.size()));
        // Flag bits: 1 for 16-bit characters, 8 for rich-text runs, 4 for phonetic data. The run
        // count and phonetic size follow only when their bit is set, in this order.
        h += static_cast<char>((wide ? 1 : 0) | (s.runs ? 8 : 0) | (s.phonetic ? 4 : 0));
        if (s.runs) PutLe16(h, s.runs);
        if (s.phonetic) PutLe32(h, s.phonetic);
        PutUnits(h, u, wide, 0, 1);  // the header never travels without the first character
        put(h);
        for (std::size_t i = 1; i < u.size(); ++i) {
            // A 16-bit character is never cut in half. With maxPayload 20, the string "€abcdef"
            // fills the first record to 19 bytes after "c"; the one byte left is too small, so a
            // CONTINUE starts with flag 0 and holds "def" in 8 bits.
            if (room() < (wide ? 2u : 1u)) {
                recs.emplace_back();
                wide = !Narrow(u, i);
                recs.back() += static_cast<char>(wide ? 1 : 0);
            }
            PutUnits(recs.back(), u, wide, i, 1);
        }
        // Runs stay whole at four bytes each. A record that begins with a run gets no flag byte,
        // unlike one that begins with characters.
        for (unsigned r = 0; r < s.runs; ++r) {
            std::string run;
            PutLe16(run, r);
            PutLe16(run, 0);
            put(run);
        }
        // Phonetic bytes may be split anywhere, so they go in one by one.
        for (unsigned b = 0; b < s.phonetic; ++b) {
            if (room() == 0) recs.emplace_back();
            recs.back() += static_cast<char>(0x5A);
        }
    }
    std::string out = Record(0x00FC, recs[0]);
    for (std::size_t i = 1; i < recs.size(); ++i) out += Record(0x003C, recs[i]);
    return out;
}

namespace {
// The BIFF8 form has eight more payload bytes than the BIFF5 one, so the whole record is 20 bytes
// instead of 12.
std::string Bof(bool biff5, unsigned type) {
    std::string p;
    PutLe16(p, biff5 ? 0x0500 : 0x0600);
    PutLe16(p, type);
    PutLe16(p, 0x0DBB);
    PutLe16(p, 0x07CC);
    if (!biff5) {
        PutLe32(p, 0);
        PutLe32(p, 6);
    }
    return Record(0x0809, p);
}
}  // namespace

// The keystream of an encrypted workbook: RC4 re-keyed for every 1024-byte block of the stream.
class BlockCipher {
  public:
    // Derives what Key needs from the password. The XOR method uses the password bytes directly
    // and leaves salt_ and base_ empty; the others hash it as UTF-16LE. The book must have an
    // encryption other than None, which BuildBiffStream checks.
    BlockCipher(const BiffBook& book) : kind_(book.encryption), biff5_(book.biff5) {
        if (kind_ == BiffEncryption::Xor) {
            xorPassword_ = book.password;
            xorArray_ = XorArrayMethod1(xorPassword_);
            return;
        }
        std::string password;
        for (char16_t u : Utf16(book.password)) {
            password += static_cast<char>(u & 0xFF);
            password += static_cast<char>(u >> 8);
        }
        // A fixed salt, so the same book gives the same bytes on every run.
        for (int i = 0; i < 16; ++i) salt_ += static_cast<char>(0x31 + 7 * i);
        if (kind_ == BiffEncryption::Rc4) {
            auto h0 = Md5(password);
            std::string buf;
            // The hashed buffer is 16 repeats of five hash bytes plus the salt, 336 bytes in all.
            // Five bytes of the result are kept as the base.
            for (int i = 0; i < 16; ++i)
                buf += std::string(reinterpret_cast<const char*>(h0.data()), 5) + salt_;
            auto h1 = Md5(buf);
            base_.assign(reinterpret_cast<const char*>(h1.data()), 5);
        } else {
            auto h0 = Sha1(salt_ + password);
            base_.assign(reinterpret_cast<const char*>(h0.data()), h0.size());
        }
    }

    // The payload of the FILEPASS record, from which a reader checks the password before
    // decrypting. It uses its own generator and leaves the position state of KeyByte alone.
    std::string FilePass() {
        if (kind_ == BiffEncryption::Xor) {
            std::string p;
            if (!biff5_) PutLe16(p, 0);  // BIFF8 names the method first
            PutLe16(p, XorKeyMethod1(xorPassword_));
            PutLe16(p, XorVerifierMethod1(xorPassword_));
            return p;
        }
        std::string verifier;
        for (int i = 0; i < 16; ++i) verifier += static_cast<char>(0xA0 + i);
        std::string hash;
        if (kind_ == BiffEncryption::Rc4) {
            auto h = Md5(verifier);
            hash.assign(h.begin(), h.end());
        } else {
            auto h = Sha1(verifier);
            hash.assign(h.begin(), h.end());
        }
        // Verifier and hash are encrypted in one pass with the key of block 0, so the hash
        // continues the keystream where the verifier ends. Encrypting them separately would
        // restart it and the check would fail.
        std::string secret = verifier + hash;
        Rc4 rc4 = Key(0);
        rc4.Apply(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size());
        std::string p;
        PutLe16(p, 1);
        if (kind_ == BiffEncryption::Rc4) {
            // Version 1.1 announces the plain RC4 layout: salt, verifier and hash with no sizes
            // between them. The CryptoAPI layout below announces 2.2.
            PutLe16(p, 1);
            PutLe16(p, 1);
            return p + salt_ + secret;
        }
        std::string header;
        PutLe32(header, 0x04);
        PutLe32(header, 0);
        PutLe32(header, 0x6801);  // RC4
        PutLe32(header, 0x8004);  // SHA-1
        PutLe32(header, kind_ == BiffEncryption::CryptoApi40 ? 40 : 128);
        PutLe32(header, 1);
        PutLe32(header, 0);
        PutLe32(header, 0);
        PutUnits(header, Utf16("Microsoft Enhanced Cryptographic Provider v1.0"), true);
        // Ends the provider name, and counts towards the header size written below.
        PutLe16(header, 0);
        PutLe16(p, 2);
        PutLe16(p, 2);
        PutLe32(p, 0x04);
        PutLe32(p, static_cast<std::uint32_t>(header.size()));
        p += header;
        PutLe32(p, 16);
        // The first 16 bytes of `secret` are the encrypted verifier; the 20 after it are the SHA-1
        // hash, with its size written in between.
        p += salt_ + secret.substr(0, 16);
        PutLe32(p, 20);
        return p + secret.substr(16);
    }

    // Encrypts the record payloads from `from` on, except those stored plain.
    void Encrypt(std::string& s, std::size_t from) {
        // Walks record by record, so `s` must hold whole records from `from` on. Record headers
        // stay plain but still count as positions: the key byte depends on the offset in the whole
        // stream.
        for (std::size_t pos = from; pos + 4 <= s.size();) {
            unsigned type =
                static_cast<unsigned char>(s[pos]) | static_cast<unsigned char>(s[pos + 1]) << 8;
            std::size_t size = static_cast<unsigned char>(s[pos + 2]) |
                               static_cast<unsigned char>(s[pos + 3]) << 8;
            // BOF and FILEPASS must be readable before a key exists. In BOUNDSHEET the first four
            // bytes, the sheet's offset, stay plain while the rest is encrypted.
            std::size_t skip = type == 0x0809 || type == 0x002F ? size : type == 0x0085 ? 4 : 0;
            for (std::size_t k = skip; k < size; ++k) {
                std::size_t at = pos + 4 + k;
                if (kind_ == BiffEncryption::Xor) {
                    // Rotated left by 5, then XORed with the array from (position + size).
                    auto b = static_cast<std::uint8_t>(s[at]);
                    // 0x41 becomes 0x28: 0x20 from the left shift and 0x08 from the right.
                    b = static_cast<std::uint8_t>((b << 5) | (b >> 3));
                    s[at] = static_cast<char>(b ^ xorArray_[(at + size) % 16]);
                } else {
                    s[at] ^= static_cast<char>(KeyByte(at));
                }
            }
            pos += 4 + size;
        }
    }

  private:
    // Hashes base_ with the block number, giving each 1024-byte block its own key.
    Rc4 Key(std::uint32_t block) const {
        std::string in = base_;
        PutLe32(in, block);
        // Zeroed because a 40-bit CryptoAPI key sets five bytes, and RC4 is still given all 16.
        std::uint8_t key[16] = {};
        std::size_t used = 16;
        if (kind_ == BiffEncryption::Rc4) {
            auto h = Md5(in);
            std::copy(h.begin(), h.end(), key);
        } else {
            auto h = Sha1(in);
            used = kind_ == BiffEncryption::CryptoApi40 ? 5 : 16;
            std::copy(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(used), key);
        }
        return Rc4(key, 16);
    }

    // Gives the keystream byte for a stream position. Within a block, positions must increase,
    // since the generator cannot go back; Encrypt visits them in that order. For position 2050 it
    // keys block 2, skips two bytes from 2048 and leaves at_ at 2051.
    std::uint8_t KeyByte(std::size_t pos) {
        auto block = static_cast<std::uint32_t>(pos / 1024);
        // The test for an empty rc4_ covers the first call, when block_ is already 0 without a key
        // having been made.
        if (!rc4_ || block != block_) {
            rc4_.emplace(Key(block));
            block_ = block;
            at_ = block * std::size_t{1024};
        }
        rc4_->Skip(pos - at_);
        std::uint8_t b = 0;
        rc4_->Apply(&b, 1);
        at_ = pos + 1;
        return b;
    }

    BiffEncryption kind_;
    bool biff5_;
    std::string xorPassword_;
    std::array<std::uint8_t, 16> xorArray_{};
    std::string salt_, base_;
    std::optional<Rc4> rc4_;
    std::uint32_t block_ = 0;
    // Stream position of the next byte that rc4_ will produce.
    std::size_t at_ = 0;
};

// The globals are finished first, because their length fixes where the sheets start. Then the
// sheet offsets are patched in, and encryption comes last.
std::string BuildBiffStream(const BiffBook& book) {
    const bool b5 = book.biff5;
    std::string g = Bof(b5, 0x0005);
    std::optional<BlockCipher> cipher;
    std::size_t encryptFrom = 0;
    if (book.encryption != BiffEncryption::None) {
        cipher.emplace(book);
        g += Record(0x002F, cipher->FilePass());
        // Encryption starts after FILEPASS, so globalsHead and what follows are covered.
        encryptFrom = g.size();
    }
    g += book.globalsHead;
    std::string p;
    if (book.codePage >= 0) {
        PutLe16(p, static_cast<unsigned>(book.codePage));
        g += Record(0x0042, p);
    }
    p.clear();
    PutLe16(p, book.date1904 ? 1 : 0);
    g += Record(0x0022, p);
    // One font: every XF points at it.
    p.clear();
    PutLe16(p, 200);
    PutLe16(p, 0);
    PutLe16(p, 0x7FFF);
    PutLe16(p, 400);
    PutLe16(p, 0);
    p += std::string(4, '\0');
    g += Record(0x0031, p + (b5 ? Biff5String("Arial", true) : Biff8String("Arial", true)));
    for (const auto& [id, code] : book.formats) {
        p.clear();
        PutLe16(p, static_cast<unsigned>(id));
        g += Record(0x041E, p + (b5 ? Biff5String(code, true) : Biff8String(code)));
    }
    for (unsigned fmt : book.xfFormats) {
        p.clear();
        PutLe16(p, 0);
        PutLe16(p, fmt);
        // Fills the XF up to the 16 bytes of BIFF5 or the 20 of BIFF8.
        p.append(b5 ? 12 : 16, '\0');
        g += Record(0x00E0, p);
    }
    std::vector<std::size_t> patch;
    for (const auto& s : book.sheets) {
        p.clear();
        PutLe32(p, 0);
        p += static_cast<char>(s.hidden);
        p += static_cast<char>(s.type);
        // The 4 skips the record header, so this is where the offset, still zero, sits in g.
        patch.push_back(g.size() + 4);
        g += Record(0x0085, p + (b5 ? Biff5String(s.name, true) : Biff8String(s.name, true)));
    }
    if (!b5 && !book.sst.empty()) g += SstRecords(book.sst, book.sstMaxPayload);
    // Closes the globals. Nothing may be added to g after this, or the offsets computed below
    // would be wrong.
    g += Record(0x000A, "");

    std::string sheets;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& s = book.sheets[i];
        std::string off;
        // Offsets count from the start of the stream. If the BIFF8 globals take 500 bytes and the
        // first sheet is empty, the sheets start at 500 and 524: a BOF of 20 bytes and an EOF of 4
        // lie between.
        PutLe32(off, static_cast<std::uint32_t>(g.size() + sheets.size()));
        g.replace(patch[i], 4, off);
        // The BOF names the sheet kind with other codes than BOUNDSHEET does; an unlisted type
        // counts as a worksheet.
        unsigned dt = s.type == 2 ? 0x0020 : s.type == 1 ? 0x0040 : s.type == 6 ? 0x0006 : 0x0010;
        sheets += Bof(b5, dt) + s.body;
        if (s.withEof) sheets += Record(0x000A, "");
    }
    std::string all = g + sheets;
    // Has to wait until the stream is complete, since the keystream depends on final positions.
    if (cipher) cipher->Encrypt(all, encryptFrom);
    return all;
}

// With the default options, a workbook stream under 4096 bytes ends up in the mini stream; a test
// that damages main FAT chains has to turn miniStream off or make the book larger.
std::string BuildXls(const BiffBook& book, const CfbOptions& options, CfbLayout* layout) {
    return BuildCompoundFile({{book.biff5 ? "Book" : "Workbook", BuildBiffStream(book)}}, options,
                             layout);
}

}  // namespace tavolix::testing
