#include "platform/xls_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/cell_format.h"
#include "platform/cfb_reader.h"
#include "platform/legacy_crypto.h"
#include "platform/text_codec.h"

namespace tavolix {
namespace {

// Record types.
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kBof = 0x0809;
// BOF records of the versions before the compound-file era.
constexpr std::uint16_t kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409;
// Records of those versions. Version 2 cells carry three attribute bytes instead of an XF index.
constexpr std::uint16_t kInteger2 = 0x0002, kNumber2 = 0x0003, kLabel2 = 0x0004, kBoolErr2 = 0x0005,
                        kString2 = 0x0007, kIxfe2 = 0x0044;
constexpr std::uint16_t kFormula3 = 0x0206, kFormula4 = 0x0406;
constexpr std::uint16_t kFormat23 = 0x001E, kXf2 = 0x0043, kXf3 = 0x0243, kXf4 = 0x0443;
constexpr std::uint16_t kSheetHeader4 = 0x008F;  // a sheet of a version 4 workbook follows

constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010, kChartSubstream = 0x0020,
                        kMacroSubstream = 0x0040, kWorkbook4Substream = 0x0100;

bool IsBof(std::uint16_t type) {
    return type == kBof || type == kBof2 || type == kBof3 || type == kBof4;
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
double LeDouble(const std::uint8_t* p) {
    std::uint64_t bits =
        static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
    return std::bit_cast<double>(bits);
}

double RkValue(std::uint32_t rk) {
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    }
    return (rk & 1) ? value / 100 : value;
}

void AppendLatin1AsUtf8(const std::uint8_t* p, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Workbooks whose structure is protected are stored encrypted under a fixed default password,
// and open without asking; only those are decrypted here. Any other password is Encrypted.
class DefaultPasswordCipher {
  public:
    static constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

    // Version 5 knows only XOR obfuscation: a key and a verifier.
    ReadError InitXor(std::uint16_t key, std::uint16_t verifier) {
        if (key != XorKeyMethod1(kDefaultPassword) ||
            verifier != XorVerifierMethod1(kDefaultPassword))
            return {ReadErrorCode::Encrypted, "workbook is password protected"};
        xor_ = true;
        xorArray_ = XorArrayMethod1(kDefaultPassword);
        return {};
    }

    ReadError Init(const std::uint8_t* p, std::size_t n) {
        const ReadError locked{ReadErrorCode::Encrypted, "workbook is password protected"};
        if (n >= 6 && Le16(p) == 0) return InitXor(Le16(p + 2), Le16(p + 4));
        if (n < 4 || Le16(p) != 1) return locked;
        std::string password;
        for (char c : kDefaultPassword) {
            password += c;
            password += '\0';
        }
        std::uint16_t major = Le16(p + 2);
        if (major == 1) {
            if (n < 54) return locked;
            std::string_view salt(reinterpret_cast<const char*>(p + 6), 16);
            auto h0 = Md5(password);
            std::string buf;
            for (int i = 0; i < 16; ++i) {
                buf.append(reinterpret_cast<const char*>(h0.data()), 5);
                buf += salt;
            }
            auto h1 = Md5(buf);
            base_.assign(reinterpret_cast<const char*>(h1.data()), 5);
            keyBytes_ = 16;
            if (!Verify(p + 22, p + 38, 16)) return locked;
            return {};
        }
        if (major < 2 || major > 4 || n < 14) return locked;
        std::uint32_t headerSize = Le32(p + 10);
        if (headerSize < 20 || headerSize > n - 14 || n - 14 - headerSize < 60) return locked;
        std::uint32_t keyBits = Le32(p + 14 + 16);
        if (keyBits == 0) keyBits = 40;
        if (keyBits < 40 || keyBits > 128 || keyBits % 8) return locked;
        const std::uint8_t* v = p + 14 + headerSize;
        if (Le32(v) != 16 || Le32(v + 36) != 20) return locked;
        cryptoApi_ = true;
        keyBytes_ = keyBits / 8;
        auto h0 = Sha1(std::string(reinterpret_cast<const char*>(v + 4), 16) + password);
        base_.assign(reinterpret_cast<const char*>(h0.data()), h0.size());
        if (!Verify(v + 20, v + 40, 20)) return locked;
        return {};
    }

    // Decrypts, in place, the payload of a record whose payload starts at stream offset `at`.
    // Record headers, a few records and the sheet offsets of BOUNDSHEET are stored plain; the
    // keystream runs by stream offset anyway.
    void DecryptRecord(std::uint16_t type, std::uint8_t* data, std::size_t size, std::uint64_t at) {
        switch (type) {
            case kBof:
            case kFilePass:
            case 0x0194:
            case 0x0195:
            case 0x00E1:
            case 0x0196:
            case 0x0138:
                break;
            case kBoundSheet:
                if (size > 4) Apply(data + 4, size - 4, static_cast<std::size_t>(at) + 4, size);
                break;
            default:
                Apply(data, size, static_cast<std::size_t>(at), size);
                break;
        }
    }

  private:
    // XOR obfuscation runs its array by stream position shifted by the record's size.
    void Apply(std::uint8_t* data, std::size_t n, std::size_t pos, std::size_t recordSize) {
        if (!xor_) return Apply(data, n, pos);
        for (std::size_t k = 0; k < n; ++k) {
            auto v = static_cast<std::uint8_t>(data[k] ^ xorArray_[(pos + k + recordSize) % 16]);
            data[k] = static_cast<std::uint8_t>((v >> 5) | (v << 3));
        }
    }

    void Key(std::uint32_t block) {
        std::string in = base_;
        for (int i = 0; i < 4; ++i) in += static_cast<char>((block >> (8 * i)) & 0xFF);
        std::uint8_t key[20] = {};
        std::size_t length = 16;
        if (cryptoApi_) {
            auto h = Sha1(in);
            std::copy(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(keyBytes_), key);
            length = keyBytes_ == 5 ? 16 : keyBytes_;  // a 40-bit key is used zero-padded
        } else {
            auto h = Md5(in);
            std::copy(h.begin(), h.end(), key);
        }
        rc4_.emplace(key, length);
        block_ = block;
        offset_ = 0;
    }

    void Apply(std::uint8_t* data, std::size_t n, std::size_t pos) {
        while (n > 0) {
            auto block = static_cast<std::uint32_t>(pos / kBlock);
            std::size_t offset = pos % kBlock;
            if (!rc4_ || block != block_ || offset < offset_) Key(block);
            rc4_->Skip(offset - offset_);
            std::size_t k = std::min(n, kBlock - offset);
            rc4_->Apply(data, k);
            offset_ = offset + k;
            data += k;
            pos += k;
            n -= k;
        }
    }

    // The verifier and its hash are encrypted as one run of the keystream of block 0.
    bool Verify(const std::uint8_t* verifier16, const std::uint8_t* hash, std::size_t hashSize) {
        std::uint8_t buf[36];
        std::copy(verifier16, verifier16 + 16, buf);
        std::copy(hash, hash + hashSize, buf + 16);
        Key(0);
        rc4_->Apply(buf, 16 + hashSize);
        rc4_.reset();  // the stream's keystream starts afresh
        std::string_view verifier(reinterpret_cast<const char*>(buf), 16);
        if (cryptoApi_) {
            auto h = Sha1(verifier);
            return std::equal(h.begin(), h.end(), buf + 16);
        }
        auto h = Md5(verifier);
        return std::equal(h.begin(), h.end(), buf + 16);
    }

    static constexpr std::size_t kBlock = 1024;
    bool xor_ = false;
    std::array<std::uint8_t, 16> xorArray_{};
    bool cryptoApi_ = false;
    std::string base_;
    std::size_t keyBytes_ = 16;
    std::optional<Rc4> rc4_;
    std::uint32_t block_ = 0;
    std::size_t offset_ = 0;
};

struct Record {
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    const std::uint8_t* data = nullptr;  // valid until the cursor moves on
};

// Walks the records of a stream from a position, reading it in bounded windows (never the
// whole stream) and decrypting records past the FILEPASS record when the workbook has one;
// never reads past the stream's end.
class RecordCursor {
  public:
    RecordCursor(ByteSource& stream, std::uint64_t pos,
                 const std::optional<DefaultPasswordCipher>& cipher = std::nullopt,
                 std::uint64_t decryptFrom = 0)
        : stream_(stream),
          size_(stream.Size()),
          pos_(pos),
          cipher_(cipher),
          decryptFrom_(decryptFrom) {}

    bool Next(Record& r) {
        if (pos_ >= size_ || size_ - pos_ < 4) {
            cut_ = pos_ < size_;
            return false;
        }
        const std::uint8_t* h = Load(pos_, 4);
        if (!h) {
            cut_ = true;
            return false;
        }
        r.type = Le16(h);
        r.size = Le16(h + 2);
        if (size_ - pos_ - 4 < r.size) {
            cut_ = true;
            return false;
        }
        std::uint8_t* d = Load(pos_, 4 + static_cast<std::size_t>(r.size));
        if (!d) {
            cut_ = true;
            return false;
        }
        d += 4;
        if (cipher_ && pos_ >= decryptFrom_) cipher_->DecryptRecord(r.type, d, r.size, pos_ + 4);
        r.data = d;
        pos_ += 4 + static_cast<std::uint64_t>(r.size);
        return true;
    }
    // May move the window: the last record's data is invalid afterwards.
    bool NextIs(std::uint16_t type) {
        if (pos_ >= size_ || size_ - pos_ < 4) return false;
        const std::uint8_t* h = Load(pos_, 4);
        return h && Le16(h) == type;
    }
    // True when the stream ended inside a record.
    bool Cut() const { return cut_; }
    std::uint64_t Pos() const { return pos_; }
    std::uint64_t StreamSize() const { return size_; }
    // Records from `from` on are decrypted as they are read.
    void StartDecrypting(const DefaultPasswordCipher& cipher, std::uint64_t from) {
        cipher_ = cipher;
        decryptFrom_ = from;
    }

  private:
    static constexpr std::size_t kWindow = 64 * 1024;

    // Bytes [at, at + n) of the stream; a new window starts at `at` when they are not all in
    // the current one. Windows only move forward with the records, so each record's bytes
    // are read, and decrypted, once.
    std::uint8_t* Load(std::uint64_t at, std::size_t n) {
        if (at >= windowPos_ && at - windowPos_ + n <= windowLength_)
            return window_.data() + (at - windowPos_);
        auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), size_ - at));
        if (window_.size() < want) window_.resize(want);
        windowPos_ = at;
        windowLength_ = stream_.ReadAt(at, window_.data(), want);
        return windowLength_ >= n ? window_.data() : nullptr;
    }

    ByteSource& stream_;
    std::uint64_t size_;
    std::uint64_t pos_;
    bool cut_ = false;
    std::optional<DefaultPasswordCipher> cipher_;
    std::uint64_t decryptFrom_ = 0;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowPos_ = 0;
    std::size_t windowLength_ = 0;
};

// The payload of a record and of the CONTINUE records after it, read as one sequence: the
// continuations are taken from the cursor as the reading reaches them, so a string table of
// any size passes through one window. Unicode character arrays restart each continuation with
// a flag byte giving their width.
class Pieces {
  public:
    void Start(const Record& first, RecordCursor& cursor) {
        cursor_ = &cursor;
        cur_ = {first.data, first.size};
        pos_ = 0;
    }
    void StartAt(const Record& first, std::size_t offset) {
        cursor_ = nullptr;
        cur_ = {first.data, first.size};
        pos_ = offset;
    }
    // Passes the continuations not read, leaving the cursor after the last of them.
    void Finish() {
        Record r;
        while (cursor_ && cursor_->NextIs(kContinue) && cursor_->Next(r)) {
        }
        cursor_ = nullptr;
        cur_ = {nullptr, 0};
        pos_ = 0;
    }

    bool AtEnd() {
        while (pos_ >= cur_.size)
            if (!Advance()) return true;
        return false;
    }

    bool Bytes(void* out, std::size_t n) {
        auto* dst = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (AtEnd()) return false;
            std::size_t k = std::min(n, cur_.size - pos_);
            std::memcpy(dst, cur_.data + pos_, k);
            dst += k;
            pos_ += k;
            n -= k;
        }
        return true;
    }
    bool Skip(std::uint64_t n) {
        while (n > 0) {
            if (AtEnd()) return false;
            std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, cur_.size - pos_));
            pos_ += k;
            n -= k;
        }
        return true;
    }
    bool U8(std::uint8_t& v) { return Bytes(&v, 1); }
    bool U16(std::uint16_t& v) {
        std::uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        v = Le16(b);
        return true;
    }
    bool U32(std::uint32_t& v) {
        std::uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = Le32(b);
        return true;
    }

    // `cch` characters of a Unicode string, appended as UTF-8.
    bool Chars(std::size_t cch, bool wide, std::string& out) {
        std::size_t need = cch * (wide ? 2 : 1);
        if (pos_ <= cur_.size && cur_.size - pos_ >= need) {
            const std::uint8_t* p = cur_.data + pos_;
            if (wide)
                AppendUtf16LeAsUtf8(p, cch, out);
            else
                AppendLatin1AsUtf8(p, cch, out);
            pos_ += need;
            return true;
        }
        // Split across records: gather the code units first so a surrogate pair cut in two
        // still joins.
        scratch_.clear();
        while (cch > 0) {
            std::size_t avail = cur_.size - pos_;
            if (avail == 0) {
                if (!Advance() || cur_.size == 0) return false;
                wide = cur_.data[0] & 1;
                pos_ = 1;
                continue;
            }
            std::size_t k = std::min(cch, avail / (wide ? 2 : 1));
            if (k == 0) return false;  // half a character before a record boundary
            const std::uint8_t* p = cur_.data + pos_;
            if (wide) {
                scratch_.insert(scratch_.end(), p, p + 2 * k);
            } else {
                for (std::size_t i = 0; i < k; ++i) {
                    scratch_.push_back(p[i]);
                    scratch_.push_back(0);
                }
            }
            pos_ += k * (wide ? 2 : 1);
            cch -= k;
        }
        AppendUtf16LeAsUtf8(scratch_.data(), scratch_.size() / 2, out);
        return true;
    }

    // `n` bytes of a byte string (old versions), appended raw.
    bool ByteChars(std::size_t n, std::string& out) {
        while (n > 0) {
            if (AtEnd()) return false;
            std::size_t k = std::min(n, cur_.size - pos_);
            out.append(reinterpret_cast<const char*>(cur_.data + pos_), k);
            pos_ += k;
            n -= k;
        }
        return true;
    }

  private:
    // On to the next CONTINUE record, if one follows.
    bool Advance() {
        Record r;
        if (!cursor_ || !cursor_->NextIs(kContinue) || !cursor_->Next(r)) {
            cursor_ = nullptr;  // the segment's data may be gone with the window
            cur_ = {nullptr, 0};
            pos_ = 0;
            return false;
        }
        cur_ = {r.data, r.size};
        pos_ = 0;
        return true;
    }

    struct Seg {
        const std::uint8_t* data;
        std::size_t size;
    };
    RecordCursor* cursor_ = nullptr;
    Seg cur_{nullptr, 0};
    std::size_t pos_ = 0;
    std::vector<std::uint8_t> scratch_;
};

enum class CellKind : std::uint8_t { Number, Shared, Inline, Bool, Error };

// A cell as read, before its text is made: kept small, since a disordered sheet holds all.
struct RawCell {
    std::uint32_t row;
    std::uint32_t length;   // Inline: byte length
    std::uint64_t payload;  // Number: the double's bits; Shared: string index; Inline: offset
    std::uint16_t column;
    std::uint16_t xf;
    CellKind kind;
    std::uint8_t code;  // Bool / Error
};

// Sheet kinds as the sheet lists of every version number them.
enum class SheetKind : std::uint8_t { Worksheet = 0, Macro = 1, Chart = 2, Module = 6 };

struct SheetInfo {
    std::string name;
    std::uint32_t offset = 0;
    SheetKind kind = SheetKind::Worksheet;
};

// The format tables of the versions before 5: formats are numbered by the order of their
// records, and a workbook's sheets may each carry their own.
struct OldFormats {
    std::vector<DateKind> formatKinds;    // by FORMAT record position
    std::vector<std::uint8_t> xfFormats;  // the format index of each XF
};

class XlsWorkbook final : public WorkbookReader {
  public:
    const std::vector<std::string>& SheetNames() const override { return names_; }
    SheetReadResult ReadSheet(std::size_t index, RowSink& sink) override;

    ReadError ParseGlobals();
    // A file of version 2, 3 or 4: one sheet, or a version 4 workbook of several.
    ReadError ParseOldStream();

    // A cursor over the workbook stream from `pos`, decrypting as the globals said.
    RecordCursor Cursor(std::uint64_t pos) const {
        return RecordCursor(*stream_, pos, cipher_, decryptFrom_);
    }
    std::uint64_t StreamSize() const { return stream_->Size(); }

    std::unique_ptr<ByteSource> file_;    // what stream_ reads through, when it is not itself
    std::unique_ptr<ByteSource> stream_;  // read on demand, never held whole
    ReadError streamError_;               // the stream holds only part of its bytes
    bool biff8_ = true;
    int version_ = 8;                      // 2, 3, 4, 5 or 8
    std::string oneSheetName_ = "Sheet1";  // a file of one sheet names it so

  private:
    friend class SheetReader;

    void ParseSst(const Record& first, RecordCursor& cursor);
    // Worksheets; a workbook without any gives its macro and chart sheets, as the office shows.
    ReadError ChooseSheets(std::vector<SheetInfo> all, bool ended);
    std::string DecodeBytes(std::string_view bytes) const {
        return DecodeCodePage(bytes, codePage_);
    }

    bool date1904_ = false;
    int codePage_ = 1252;
    std::vector<DateKind> xfKinds_;
    OldFormats oldFormats_;  // versions 2 to 4: the workbook's own, sheets may override them
    std::string sstText_;
    std::vector<std::size_t> sstEnds_;  // string i spans [sstEnds_[i-1], sstEnds_[i])
    bool sstDamaged_ = false;           // cells whose string was lost report it
    std::vector<SheetInfo> sheets_;
    std::vector<std::string> names_;
    std::optional<DefaultPasswordCipher> cipher_;  // records from decryptFrom_ on
    std::uint64_t decryptFrom_ = 0;
};

void XlsWorkbook::ParseSst(const Record& first, RecordCursor& cursor) {
    Pieces in;
    in.Start(first, cursor);
    std::uint32_t total = 0, unique = 0;
    if (!in.U32(total) || !in.U32(unique)) {
        sstDamaged_ = true;
        return;
    }
    // The declared count only sizes a hint, capped by what the records can hold (3 bytes a
    // string at least); the strings themselves are read until the data ends.
    const std::uint64_t streamSize = stream_->Size();
    sstEnds_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unique, streamSize / 3)));
    sstText_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(streamSize, 1 << 20)));
    while (!in.AtEnd()) {
        std::uint16_t cch = 0, runs = 0;
        std::uint8_t flags = 0;
        std::uint32_t ext = 0;
        if (!in.U16(cch) || !in.U8(flags) || ((flags & 8) && !in.U16(runs)) ||
            ((flags & 4) && !in.U32(ext))) {
            sstDamaged_ = true;
            break;
        }
        if (!in.Chars(cch, flags & 1, sstText_)) {
            sstText_.resize(sstEnds_.empty() ? 0 : sstEnds_.back());  // the cells tell the loss
            sstDamaged_ = true;
            break;
        }
        sstEnds_.push_back(sstText_.size());
        if (!in.Skip(4ull * runs + ext)) {
            sstDamaged_ = true;
            break;
        }
    }
    in.Finish();
}

ReadError XlsWorkbook::ParseGlobals() {
    RecordCursor cursor = Cursor(0);
    Record r;
    if (!cursor.Next(r)) return {ReadErrorCode::Damaged, "workbook stream: no records"};
    if (r.type == kBof2 || r.type == kBof3 || r.type == kBof4) return ParseOldStream();
    if (r.type != kBof || r.size < 4)
        return {ReadErrorCode::Damaged, "workbook stream: no beginning record"};
    std::uint16_t version = Le16(r.data);
    if (Le16(r.data + 2) != kGlobalsSubstream)
        return {ReadErrorCode::Unsupported, "workbook stream without workbook globals"};
    if (version == 0x0500)
        biff8_ = false;
    else if (version == 0x0600)
        biff8_ = true;
    version_ = biff8_ ? 8 : 5;

    std::unordered_map<int, std::string> formats;  // raw bytes for byte-string versions
    std::vector<std::uint16_t> xfFormats;
    std::vector<std::string> rawNames;
    std::vector<SheetInfo> all;
    bool ended = false, decrypted = false;
    Pieces in;
    while (!ended && cursor.Next(r)) {
        switch (r.type) {
            case kFilePass: {
                if (decrypted) break;
                DefaultPasswordCipher cipher;
                if (ReadError e = biff8_ || r.size < 4
                                      ? cipher.Init(r.data, r.size)
                                      : cipher.InitXor(Le16(r.data), Le16(r.data + 2)))
                    return e;
                cipher_ = cipher;
                decryptFrom_ = cursor.Pos();
                cursor.StartDecrypting(cipher, decryptFrom_);
                decrypted = true;
                break;
            }
            case kCodePage:
                if (r.size >= 2) codePage_ = Le16(r.data);
                break;
            case kDateMode:
                if (r.size >= 2) date1904_ = Le16(r.data) == 1;
                break;
            case kXf:
                if (r.size >= 4) xfFormats.push_back(Le16(r.data + 2));
                break;
            case kFormat: {
                if (r.size < 3) break;
                int id = Le16(r.data);
                std::string code;
                in.StartAt(r, 2);
                if (biff8_) {
                    std::uint16_t cch = 0;
                    std::uint8_t flags = 0;
                    if (in.U16(cch) && in.U8(flags)) in.Chars(cch, flags & 1, code);
                } else {
                    std::uint8_t cch = 0;
                    if (in.U8(cch)) in.ByteChars(cch, code);
                }
                formats[id] = std::move(code);
                break;
            }
            case kBoundSheet: {
                if (r.size < 7) break;
                std::uint32_t offset = Le32(r.data);
                auto kind = static_cast<SheetKind>(r.data[5]);
                if (kind != SheetKind::Worksheet && kind != SheetKind::Macro &&
                    kind != SheetKind::Chart)
                    break;  // modules hold no cells
                std::string name;
                in.StartAt(r, 6);
                std::uint8_t cch = 0;
                if (biff8_) {
                    std::uint8_t flags = 0;
                    if (in.U8(cch) && in.U8(flags)) in.Chars(cch, flags & 1, name);
                } else if (in.U8(cch)) {
                    in.ByteChars(cch, name);
                }
                all.push_back({std::string(), offset, kind});
                rawNames.push_back(std::move(name));
                break;
            }
            case kSst:
                if (biff8_) ParseSst(r, cursor);
                break;
            case kEof:
                ended = true;
                break;
            default:
                break;
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i].name = biff8_ ? std::move(rawNames[i]) : DecodeBytes(rawNames[i]);
    // Each format id is classified once; its code is a byte string before BIFF8.
    std::unordered_map<int, DateKind> kinds;
    xfKinds_.reserve(xfFormats.size());
    for (std::uint16_t id : xfFormats) {
        auto k = kinds.find(id);
        if (k == kinds.end()) {
            auto f = formats.find(id);
            DateKind kind = ClassifyBuiltinFormat(id);
            if (f != formats.end() && !f->second.empty())
                kind = ClassifyFormatCode(biff8_ ? f->second : DecodeBytes(f->second));
            k = kinds.emplace(id, kind).first;
        }
        xfKinds_.push_back(k->second);
    }
    return ChooseSheets(std::move(all), ended);
}

ReadError XlsWorkbook::ChooseSheets(std::vector<SheetInfo> all, bool ended) {
    for (const auto& sheet : all)
        if (sheet.kind == SheetKind::Worksheet) sheets_.push_back(sheet);
    if (sheets_.empty()) sheets_ = std::move(all);
    for (const auto& sheet : sheets_) names_.push_back(sheet.name);
    if (sheets_.empty()) {
        if (!ended) return {ReadErrorCode::Damaged, "workbook globals cut short"};
        return {ReadErrorCode::NoWorksheet, "workbook without a worksheet"};
    }
    return {};
}

namespace {

// A version 2 to 4 format code: a byte string with an 8-bit length at `offset`.
bool ReadOldFormat(const Record& r, std::size_t offset, std::string& code) {
    if (r.size < offset + 1 || r.size - offset - 1 < r.data[offset]) return false;
    code.assign(reinterpret_cast<const char*>(r.data + offset + 1), r.data[offset]);
    return true;
}

// The format index an XF record of a version before 5 gives its cells.
bool ReadOldXf(const Record& r, std::uint8_t& format) {
    if (r.type == kXf2 && r.size >= 3) {
        format = r.data[2] & 0x3F;
        return true;
    }
    if ((r.type == kXf3 || r.type == kXf4) && r.size >= 2) {
        format = r.data[1];
        return true;
    }
    return false;
}

SheetKind KindOfSubstream(std::uint16_t type) {
    switch (type) {
        case kChartSubstream:
            return SheetKind::Chart;
        case kMacroSubstream:
            return SheetKind::Macro;
        case kWorksheetSubstream:
            return SheetKind::Worksheet;
        default:
            return SheetKind::Module;  // nothing to read
    }
}

}  // namespace

ReadError XlsWorkbook::ParseOldStream() {
    RecordCursor cursor = Cursor(0);
    Record r;
    if (!cursor.Next(r)) return {ReadErrorCode::Damaged, "workbook stream: no records"};
    version_ = r.type == kBof2 ? 2 : r.type == kBof3 ? 3 : 4;
    biff8_ = false;
    const std::uint16_t substream = r.size >= 4 ? Le16(r.data + 2) : kWorksheetSubstream;
    // Protection of these versions is not undone; anything else needs only the first records.
    for (RecordCursor scan = Cursor(0); scan.Next(r);)
        if (r.type == kFilePass)
            return {ReadErrorCode::Encrypted, "workbook is password protected"};
    if (substream != kWorkbook4Substream) {
        // A file of one sheet; the office names the sheet after the file.
        SheetKind kind = KindOfSubstream(substream);
        if (kind == SheetKind::Module)
            return {ReadErrorCode::Unsupported, "old workbook stream of an unknown kind"};
        return ChooseSheets({{oneSheetName_, 0, kind}}, true);
    }
    // A version 4 workbook: the workbook's records with a list of its sheets' names, among them
    // each sheet as a header record naming it followed by a whole sheet stream. Sheets found after
    // the workbook's end record are taken too.
    std::vector<SheetInfo> all;
    std::vector<std::string> listedNames;  // the workbook's list of its sheets, names only
    std::string code, pendingName;
    std::size_t sheetsSeen = 0;
    bool ended = false, named = false;
    while (cursor.Next(r)) {
        if (IsBof(r.type)) {
            const std::uint64_t at = cursor.Pos() - 4 - r.size;
            SheetKind kind = KindOfSubstream(r.size >= 4 ? Le16(r.data + 2) : kWorksheetSubstream);
            // The list names the sheets as the office shows them; the header is the fallback.
            const std::size_t index = sheetsSeen++;
            std::string name = index < listedNames.size() ? DecodeBytes(listedNames[index])
                               : named                    ? DecodeBytes(pendingName)
                                                          : "Sheet" + std::to_string(index + 1);
            named = false;
            if (kind != SheetKind::Module && at <= 0xFFFFFFFFu)
                all.push_back({std::move(name), static_cast<std::uint32_t>(at), kind});
            // On past the end of this sheet.
            for (int depth = 1; depth > 0 && cursor.Next(r);) {
                if (IsBof(r.type))
                    ++depth;
                else if (r.type == kEof)
                    --depth;
            }
            continue;
        }
        if (r.type == kSheetHeader4) {
            named = r.size >= 5 && ReadOldFormat(r, 4, pendingName);
            continue;
        }
        if (ended) continue;
        switch (r.type) {
            case kCodePage:
                if (r.size >= 2) codePage_ = Le16(r.data);
                break;
            case kDateMode:
                if (r.size >= 2) date1904_ = Le16(r.data) == 1;
                break;
            case kFormat:
                if (ReadOldFormat(r, 2, code))
                    oldFormats_.formatKinds.push_back(ClassifyFormatCode(DecodeBytes(code)));
                break;
            case kXf4: {
                std::uint8_t format;
                if (ReadOldXf(r, format)) oldFormats_.xfFormats.push_back(format);
                break;
            }
            case kBoundSheet:
                if (ReadOldFormat(r, 0, code)) listedNames.push_back(code);
                break;
            case kEof:
                ended = true;
                break;
            default:
                break;
        }
    }
    return ChooseSheets(std::move(all), ended);
}

// Reads one sheet's cells and hands them on row by row.
class SheetReader {
  public:
    SheetReader(const XlsWorkbook& book, RowSink& sink)
        : book_(book),
          sink_(sink),
          version_(book.version_),
          codePage_(book.codePage_),
          date1904_(book.date1904_),
          oldFormats_(book.oldFormats_) {}
    SheetReadResult Read(const SheetInfo& sheet);

  private:
    bool IsOrdered(std::size_t offset) const;
    // A cell; `length` is that of an inline text, which starts at `payload` in inline_.
    void Add(std::uint32_t row, std::uint64_t payload, std::uint16_t column, std::uint16_t xf,
             CellKind kind, std::uint8_t code, std::uint32_t length = 0);
    void AddText(std::uint32_t row, std::uint16_t col, std::uint16_t xf, const std::string& text);
    bool ReadInline(const Record& r, std::size_t offset, RecordCursor& cursor, std::string& out);
    // Versions 2 to 4: the records that set formats and text decoding inside a sheet stream.
    void ReadOldSetting(const Record& r);
    // Version 2 cells; false for any other record.
    bool ReadVersion2Cell(const Record& r, RecordCursor& cursor, bool& pendingString,
                          RawCell& pending);
    template <bool old>
    bool ReadRecords(RecordCursor& cursor);
    DateKind KindOf(std::uint16_t xf) const;
    DateKind OldFormatKind(std::size_t format) const;
    void Flush();
    void EmitRow(RawCell* begin, RawCell* end);
    void Damage(std::string context) {
        if (!error_) error_ = {ReadErrorCode::Damaged, std::move(context)};
    }

    const XlsWorkbook& book_;
    RowSink& sink_;
    const int version_;
    int codePage_;
    bool date1904_;
    OldFormats oldFormats_;
    bool ownFormats_ = false, ownXfs_ = false;  // the sheet's records replace the workbook's
    std::uint16_t ixfe_ = 0;                    // version 2: the XF of the next cell
    bool ordered_ = true;
    std::vector<RawCell> cells_;
    std::string inline_;  // texts of the buffered LABEL/STRING cells
    Pieces pieces_;
    std::string scratch_;
    // Per emitted row.
    struct Span {
        const char* base;  // nullptr: rowText_
        std::size_t offset, length;
        std::uint32_t column;
    };
    std::vector<Span> spans_;
    std::string rowText_;
    std::vector<CellValue> values_;
    SheetExtent extent_;
    CellSpan emptyFormulas_;
    ReadError error_;
};

bool IsCellRecord(std::uint16_t type) {
    switch (type) {
        case kLabelSst:
        case kLabel:
        case kRString:
        case kNumber:
        case kRk:
        case kMulRk:
        case kBoolErr:
        case kFormula:
            return true;
        default:
            return false;
    }
}

// The cell records only the versions before 5 have.
bool IsOldCellRecord(std::uint16_t type, int version) {
    switch (type) {
        case kInteger2:
        case kNumber2:
        case kLabel2:
        case kBoolErr2:
            return version == 2;
        case kFormula3:
        case kFormula4:
            return version == 3 || version == 4;
        default:
            return false;
    }
}

bool SheetReader::IsOrdered(std::size_t offset) const {
    RecordCursor cursor = book_.Cursor(offset);
    Record r;
    int depth = 0;
    std::uint32_t last = 0;
    const bool old = version_ <= 4;
    while (cursor.Next(r)) {
        if (r.type == kBof || (old && IsBof(r.type))) {
            ++depth;
        } else if (r.type == kEof) {
            if (--depth <= 0) break;
        } else if (depth == 1 && r.size >= 2 &&
                   (IsCellRecord(r.type) || (old && IsOldCellRecord(r.type, version_)))) {
            std::uint32_t row = Le16(r.data);
            if (row < last) return false;
            last = row;
        }
    }
    return true;
}

void SheetReader::Add(std::uint32_t row, std::uint64_t payload, std::uint16_t column,
                      std::uint16_t xf, CellKind kind, std::uint8_t code, std::uint32_t length) {
    if (ordered_ && !cells_.empty() && cells_.back().row != row) Flush();
    // Fields stored one by one into the vector: a cell built on the stack and copied in stalls
    // on store forwarding (its narrow fields read back as wide words), once per cell.
    RawCell& c = cells_.emplace_back();
    c.row = row;
    c.length = length;
    c.payload = payload;
    c.column = column;
    c.xf = xf;
    c.kind = kind;
    c.code = code;
}

void SheetReader::AddText(std::uint32_t row, std::uint16_t col, std::uint16_t xf,
                          const std::string& text) {
    if (text.empty()) return;
    // Before inline_ is measured: a flush empties it.
    if (ordered_ && !cells_.empty() && cells_.back().row != row) Flush();
    Add(row, inline_.size(), col, xf, CellKind::Inline, 0, static_cast<std::uint32_t>(text.size()));
    inline_ += text;
}

// LABEL, RSTRING and STRING texts: a length and the characters from `offset` on.
bool SheetReader::ReadInline(const Record& r, std::size_t offset, RecordCursor& cursor,
                             std::string& out) {
    out.clear();
    pieces_.Start(r, cursor);
    if (!pieces_.Skip(offset)) return false;
    std::uint16_t cch = 0;
    if (version_ == 2) {
        std::uint8_t shortLength = 0;  // version 2 texts have an 8-bit length
        if (!pieces_.U8(shortLength)) return false;
        cch = shortLength;
    } else if (!pieces_.U16(cch)) {
        return false;
    }
    if (book_.biff8_) {
        std::uint8_t flags = 0;
        bool ok = pieces_.U8(flags) && pieces_.Chars(cch, flags & 1, out);
        pieces_.Finish();
        return ok;
    }
    std::string raw;
    bool ok = pieces_.ByteChars(cch, raw);
    out = DecodeCodePage(raw, codePage_);
    pieces_.Finish();
    return ok;
}

DateKind SheetReader::OldFormatKind(std::size_t format) const {
    if (format < oldFormats_.formatKinds.size()) return oldFormats_.formatKinds[format];
    // A format no record names: the built-in list of the version (version 4 added two
    // fraction formats before the dates, as later versions number them).
    if (version_ == 4) return ClassifyBuiltinFormat(static_cast<int>(format));
    if (format >= 12 && format <= 15) return DateKind::Date;
    if (format >= 16 && format <= 19) return DateKind::Time;
    return format == 20 ? DateKind::DateTime : DateKind::None;
}

DateKind SheetReader::KindOf(std::uint16_t xf) const {
    if (version_ >= 5) return xf < book_.xfKinds_.size() ? book_.xfKinds_[xf] : DateKind::None;
    if (version_ == 2 && (xf & 0x8000)) return OldFormatKind(xf & 0x3F);
    return xf < oldFormats_.xfFormats.size() ? OldFormatKind(oldFormats_.xfFormats[xf])
                                             : DateKind::None;
}

void SheetReader::ReadOldSetting(const Record& r) {
    std::string code;
    std::uint8_t format;
    switch (r.type) {
        case kCodePage:
            if (r.size >= 2) codePage_ = Le16(r.data);
            break;
        case kDateMode:
            if (r.size >= 2) date1904_ = Le16(r.data) == 1;
            break;
        case kFormat23:
        case kFormat:
            if ((r.type == kFormat23) != (version_ < 4)) break;
            if (!ReadOldFormat(r, r.type == kFormat ? 2 : 0, code)) break;
            if (!ownFormats_) oldFormats_.formatKinds.clear();
            ownFormats_ = true;
            oldFormats_.formatKinds.push_back(ClassifyFormatCode(DecodeCodePage(code, codePage_)));
            break;
        case kXf2:
        case kXf3:
        case kXf4:
            if (r.type != (version_ == 2 ? kXf2 : version_ == 3 ? kXf3 : kXf4)) break;
            if (!ReadOldXf(r, format)) break;
            if (!ownXfs_) oldFormats_.xfFormats.clear();
            ownXfs_ = true;
            oldFormats_.xfFormats.push_back(format);
            break;
        case kIxfe2:
            if (r.size >= 2) ixfe_ = Le16(r.data);
            break;
        default:
            break;
    }
}

// Version 2 cells: row, column, three attribute bytes (XF index, number format, looks), then
// the value.
bool SheetReader::ReadVersion2Cell(const Record& r, RecordCursor& cursor, bool& pendingString,
                                   RawCell& pending) {
    switch (r.type) {
        case kInteger2:
        case kNumber2:
        case kLabel2:
        case kBoolErr2:
        case kFormula:
        case kString2:
            break;
        default:
            return false;
    }
    const std::uint8_t* d = r.data;
    if (r.type == kString2) {
        if (!pendingString) return true;
        pendingString = false;
        if (!ReadInline(r, 0, cursor, scratch_)) Damage("formula text cut short");
        if (scratch_.empty()) emptyFormulas_.Add(pending.row + 1, pending.column + 1u);
        AddText(pending.row, pending.column, pending.xf, scratch_);
        return true;
    }
    pendingString = false;
    if (r.size < 7) return true;
    const std::uint32_t row = Le16(d);
    const std::uint16_t col = Le16(d + 2);
    // The XF when the file has them (63: the one an IXFE record named), else the cell's own
    // number format, marked by the high bit.
    std::uint16_t xf = d[4] & 0x3F;
    if (xf == 63) xf = ixfe_;
    if (xf >= oldFormats_.xfFormats.size()) xf = static_cast<std::uint16_t>(0x8000 | (d[5] & 0x3F));
    switch (r.type) {
        case kInteger2:
            if (r.size >= 9)
                Add(row, std::bit_cast<std::uint64_t>(static_cast<double>(Le16(d + 7))), col, xf,
                    CellKind::Number, 0);
            break;
        case kNumber2:
            if (r.size >= 15)
                Add(row, std::bit_cast<std::uint64_t>(LeDouble(d + 7)), col, xf, CellKind::Number,
                    0);
            break;
        case kBoolErr2:
            if (r.size >= 9) Add(row, 0, col, xf, d[8] ? CellKind::Error : CellKind::Bool, d[7]);
            break;
        case kLabel2:
            if (!ReadInline(r, 7, cursor, scratch_)) Damage("text cell cut short");
            AddText(row, col, xf, scratch_);
            break;
        case kFormula:
            if (r.size < 15) break;
            if (Le16(d + 13) != 0xFFFF) {
                Add(row, std::bit_cast<std::uint64_t>(LeDouble(d + 7)), col, xf, CellKind::Number,
                    0);
            } else if (d[7] == 0) {
                pendingString = true;
                pending = {row, 0, 0, col, xf, CellKind::Inline, 0};
            } else if (d[7] == 1 || d[7] == 2) {
                Add(row, 0, col, xf, d[7] == 1 ? CellKind::Bool : CellKind::Error, d[9]);
            } else {
                emptyFormulas_.Add(row + 1, col + 1u);
            }
            break;
        default:
            break;
    }
    return true;
}

void SheetReader::Flush() {
    if (cells_.empty()) return;
    if (!ordered_) {
        std::stable_sort(cells_.begin(), cells_.end(),
                         [](const RawCell& a, const RawCell& b) { return a.row < b.row; });
    }
    std::size_t i = 0;
    while (i < cells_.size()) {
        std::size_t j = i + 1;
        while (j < cells_.size() && cells_[j].row == cells_[i].row) ++j;
        EmitRow(cells_.data() + i, cells_.data() + j);
        i = j;
    }
    cells_.clear();
    inline_.clear();
}

void SheetReader::EmitRow(RawCell* begin, RawCell* end) {
    // Stable, so of two cells in one column the one stored last wins.
    if (!std::is_sorted(begin, end,
                        [](const RawCell& a, const RawCell& b) { return a.column < b.column; }))
        std::stable_sort(begin, end,
                         [](const RawCell& a, const RawCell& b) { return a.column < b.column; });
    spans_.clear();
    rowText_.clear();
    for (RawCell* c = begin; c != end; ++c) {
        if (c + 1 != end && c[1].column == c->column) continue;
        Span s{nullptr, rowText_.size(), 0, static_cast<std::uint32_t>(c->column) + 1};
        switch (c->kind) {
            case CellKind::Number: {
                AppendCellNumber(std::bit_cast<double>(c->payload), KindOf(c->xf), date1904_,
                                 rowText_);
                break;
            }
            case CellKind::Shared: {
                if (c->payload >= book_.sstEnds_.size()) {
                    Damage(book_.sstDamaged_ ? "shared string lost in the damaged string table"
                                             : "shared string index past the string table");
                    continue;
                }
                std::size_t from = c->payload == 0 ? 0 : book_.sstEnds_[c->payload - 1];
                s = {book_.sstText_.data(), from, book_.sstEnds_[c->payload] - from, s.column};
                break;
            }
            case CellKind::Inline:
                s = {inline_.data(), c->payload, c->length, s.column};
                break;
            case CellKind::Bool:
                rowText_ += c->code ? "TRUE" : "FALSE";
                break;
            case CellKind::Error:
                rowText_ += ErrorCodeText(c->code);
                break;
        }
        if (!s.base) s.length = rowText_.size() - s.offset;
        if (s.length > 0) spans_.push_back(s);
    }
    if (spans_.empty()) return;
    values_.clear();
    for (const Span& s : spans_) {
        std::string_view text((s.base ? s.base : rowText_.data()) + s.offset, s.length);
        bool overflows = false;
        // Bytes bound UTF-16 units, so only long texts need counting.
        if (text.size() > kMaxCellChars && Utf16Length(text) > kMaxCellChars) {
            text = Utf16Prefix(text, kMaxCellChars);
            overflows = true;
        }
        // The string table stays until the workbook closes; the inline texts go with the batch.
        values_.push_back(
            {s.column, text, overflows, s.base != nullptr && s.base == book_.sstText_.data()});
    }
    std::uint32_t row = begin->row + 1;
    extent_.rows = std::max(extent_.rows, row);
    extent_.columns = std::max(extent_.columns, values_.back().column);
    sink_.OnRow(row, values_);
}

SheetReadResult SheetReader::Read(const SheetInfo& sheet) {
    auto fail = [&](std::string why) {
        ReadError e =
            book_.streamError_ ? book_.streamError_ : ReadError{ReadErrorCode::Damaged, ""};
        e.context = "sheet '" + sheet.name + "': " + why +
                    (e.context.empty() ? "" : " (" + e.context + ")");
        return e;
    };
    if (sheet.kind == SheetKind::Chart) return {};  // a chart has no cells
    if (sheet.offset >= book_.StreamSize())
        return {{}, fail("data past the end of the workbook stream")};
    RecordCursor cursor = book_.Cursor(sheet.offset);
    Record r;
    if (!cursor.Next(r) || !IsBof(r.type)) return {{}, fail("no beginning record at its offset")};
    ordered_ = IsOrdered(sheet.offset);

    // Compiled twice, so the checks for the old versions cost the usual files nothing.
    bool ended = version_ <= 4 ? ReadRecords<true>(cursor) : ReadRecords<false>(cursor);
    Flush();
    SheetReadResult result{extent_, error_, emptyFormulas_};
    if (!ended) result.error = fail(cursor.Cut() ? "cut short inside a record" : "no end record");
    return result;
}

// The records of a sheet after its BOF; true when its end record came.
template <bool old>
bool SheetReader::ReadRecords(RecordCursor& cursor) {
    Record r;
    int depth = 1;
    bool ended = false;
    bool pendingString = false;
    RawCell pending{};  // the formula cell whose text a STRING record brings
    while (cursor.Next(r)) {
        if (r.type == kBof || (old && IsBof(r.type))) {
            ++depth;  // an embedded chart: its records are no cells
            continue;
        }
        if (r.type == kEof) {
            if (--depth == 0) {
                ended = true;
                break;
            }
            continue;
        }
        if (depth != 1) continue;
        if constexpr (old) {
            ReadOldSetting(r);
            if (version_ == 2 && ReadVersion2Cell(r, cursor, pendingString, pending)) continue;
        }
        const std::uint8_t* d = r.data;
        if (IsCellRecord(r.type) || (old && IsOldCellRecord(r.type, version_))) {
            pendingString = false;
            if (r.size < 6) continue;
        }
        std::uint32_t row = r.size >= 2 ? Le16(d) : 0;
        std::uint16_t col = r.size >= 4 ? Le16(d + 2) : 0;
        std::uint16_t xf = r.size >= 6 ? Le16(d + 4) : 0;
        // Versions 3 and 4 number their formula record otherwise; its layout is the same.
        std::uint16_t type = r.type;
        if (old && (type == kFormula3 || type == kFormula4)) type = kFormula;
        switch (type) {
            case kLabelSst:
                if (r.size >= 10) Add(row, Le32(d + 6), col, xf, CellKind::Shared, 0);
                break;
            case kNumber:
                if (r.size >= 14)
                    Add(row, std::bit_cast<std::uint64_t>(LeDouble(d + 6)), col, xf,
                        CellKind::Number, 0);
                break;
            case kRk:
                if (r.size >= 10)
                    Add(row, std::bit_cast<std::uint64_t>(RkValue(Le32(d + 6))), col, xf,
                        CellKind::Number, 0);
                break;
            case kMulRk: {
                std::size_t n = r.size >= 6 ? (r.size - 6) / 6 : 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t* p = d + 4 + 6 * i;
                    Add(row, std::bit_cast<std::uint64_t>(RkValue(Le32(p + 2))),
                        static_cast<std::uint16_t>(col + i), Le16(p), CellKind::Number, 0);
                }
                break;
            }
            case kBoolErr:
                if (r.size >= 8)
                    Add(row, 0, col, xf, d[7] ? CellKind::Error : CellKind::Bool, d[6]);
                break;
            case kLabel:
            case kRString:
                if (!ReadInline(r, 6, cursor, scratch_)) Damage("text cell cut short");
                AddText(row, col, xf, scratch_);
                break;
            case kFormula: {
                if (r.size < 14) break;
                if (Le16(d + 12) != 0xFFFF) {
                    Add(row, std::bit_cast<std::uint64_t>(LeDouble(d + 6)), col, xf,
                        CellKind::Number, 0);
                    break;
                }
                switch (d[6]) {
                    case 0:  // the text follows in a STRING record
                        pendingString = true;
                        pending = {row, 0, 0, col, xf, CellKind::Inline, 0};
                        break;
                    case 1:
                        Add(row, 0, col, xf, CellKind::Bool, d[8]);
                        break;
                    case 2:
                        Add(row, 0, col, xf, CellKind::Error, d[8]);
                        break;
                    default:  // empty text
                        emptyFormulas_.Add(row + 1, col + 1u);
                        break;
                }
                break;
            }
            case kString:
                if (!pendingString) break;
                pendingString = false;
                if (!ReadInline(r, 0, cursor, scratch_)) Damage("formula text cut short");
                if (scratch_.empty()) emptyFormulas_.Add(pending.row + 1, pending.column + 1u);
                AddText(pending.row, pending.column, pending.xf, scratch_);
                break;
            default:
                break;
        }
    }
    return ended;
}

SheetReadResult XlsWorkbook::ReadSheet(std::size_t index, RowSink& sink) {
    if (index >= sheets_.size())
        return {{}, {ReadErrorCode::NotFound, "no sheet " + std::to_string(index)}};
    SheetReader reader(*this, sink);
    return reader.Read(sheets_[index]);
}

}  // namespace

OpenResult OpenXlsWorkbook(std::unique_ptr<ByteSource> source, const std::string& oneSheetName) {
    ReadError error;
    auto file = CompoundFile::Open(*source, error);
    if (!file) return {nullptr, error};
    if (file->FindRootStream("EncryptedPackage") || file->FindRootStream("EncryptionInfo"))
        return {nullptr, {ReadErrorCode::Encrypted, "password-protected workbook"}};
    auto entry = file->FindRootStream("Workbook");
    bool bookStream = false;
    if (!entry) {
        entry = file->FindRootStream("Book");
        bookStream = entry.has_value();
    }
    if (!entry)
        return {nullptr, {ReadErrorCode::NotWorkbook, "compound file without a workbook stream"}};
    auto book = std::make_unique<XlsWorkbook>();
    book->oneSheetName_ = oneSheetName;
    book->stream_ = file->OpenStream(*entry, book->streamError_);
    book->file_ = std::move(source);
    book->biff8_ = !bookStream;
    ReadError globals = book->ParseGlobals();
    if (globals) {
        // Damage in the container explains damage found in the records.
        if (globals.code == ReadErrorCode::Damaged && book->streamError_)
            globals = book->streamError_;
        return {nullptr, globals};
    }
    return {std::move(book), {}};
}

bool LooksLikeBiffStream(const unsigned char* head, std::size_t n) {
    if (n < 8) return false;
    const unsigned type = head[0] | head[1] << 8, size = head[2] | head[3] << 8;
    const unsigned substream = head[6] | head[7] << 8;
    if (!IsBof(static_cast<std::uint16_t>(type)) || size < 4 || size > 20) return false;
    return substream == kGlobalsSubstream || substream == kWorksheetSubstream ||
           substream == kChartSubstream || substream == kMacroSubstream ||
           substream == kWorkbook4Substream;
}

OpenResult OpenBiffStreamWorkbook(std::unique_ptr<ByteSource> source,
                                  const std::string& oneSheetName) {
    // Files of this kind hold at most 16,384 rows of 256 cells; far larger is no such file.
    constexpr std::uint64_t kMaxStreamBytes = 512u << 20;
    const std::uint64_t size = source->Size();
    if (size > kMaxStreamBytes)
        return {nullptr, {ReadErrorCode::Unsupported, "workbook stream file too large"}};
    auto book = std::make_unique<XlsWorkbook>();
    book->oneSheetName_ = oneSheetName;
    book->stream_ = std::move(source);
    if (ReadError globals = book->ParseGlobals()) {
        if (globals.code == ReadErrorCode::Damaged && book->streamError_)
            globals = book->streamError_;
        return {nullptr, globals};
    }
    return {std::move(book), {}};
}

}  // namespace tavolix
