// Builds small compound files and BIFF workbook streams byte by byte, so tests can make the
// damaged and old-version workbooks no office program writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavolix::testing {

struct CfbStream {
    std::string name;
    std::string data;
};

struct CfbOptions {
    unsigned sectorShift = 9;  // 9 or 12
    bool miniStream = true;    // streams under 4096 bytes go to the mini stream
};

// Where the builder put things, so a test can damage them.
struct CfbLayout {
    std::size_t sectorSize = 0;
    std::size_t fatOffset = 0;       // file offset of FAT entry 0 (the FAT sectors are consecutive)
    std::uint32_t miniFatStart = 0;  // first sector of the mini FAT
    std::uint32_t difatStart = 0;    // first sector of the FAT list past the header's 109
    std::vector<std::uint32_t> starts;  // first (mini) sector of each stream
    std::vector<bool> inMini;
};

std::string BuildCompoundFile(const std::vector<CfbStream>& streams, const CfbOptions& options = {},
                              CfbLayout* layout = nullptr);

// File offset of sector `n`.
inline std::size_t SectorOffset(const CfbLayout& layout, std::uint32_t n) {
    return (static_cast<std::size_t>(n) + 1) * layout.sectorSize;
}
void SetFatEntry(std::string& file, const CfbLayout& layout, std::uint32_t sector,
                 std::uint32_t value);

// --- BIFF records ---

void PutLe16(std::string& out, unsigned value);
void PutLe32(std::string& out, std::uint32_t value);
void PutDouble(std::string& out, double value);

std::string Record(std::uint16_t type, std::string_view payload);

// Text as stored in BIFF8: 8-bit when every character fits, else UTF-16LE; with a 2-byte
// (or, for `shortLength`, 1-byte) length and the flag byte.
std::string Biff8String(std::string_view utf8, bool shortLength = false);
// Text as stored before BIFF8: a length and the bytes in the workbook's code page.
std::string Biff5String(std::string_view bytes, bool shortLength = false);

std::string NumberCell(unsigned row, unsigned col, unsigned xf, double value);
std::string RkCell(unsigned row, unsigned col, unsigned xf, std::uint32_t rk);
std::string MulRkCell(unsigned row, unsigned firstCol,
                      const std::vector<std::pair<unsigned, std::uint32_t>>& xfRk);
std::string LabelSstCell(unsigned row, unsigned col, unsigned xf, std::uint32_t index);
// `text` is UTF-8 for BIFF8, code-page bytes for BIFF5.
std::string LabelCell(unsigned row, unsigned col, unsigned xf, std::string_view text,
                      bool biff5 = false);
std::string BoolErrCell(unsigned row, unsigned col, unsigned xf, std::uint8_t value, bool error);
std::string FormulaNumber(unsigned row, unsigned col, unsigned xf, double value);
// kind: 0 text (a STRING record must follow), 1 boolean, 2 error, 3 empty text.
std::string FormulaSpecial(unsigned row, unsigned col, unsigned xf, std::uint8_t kind,
                           std::uint8_t value = 0);
std::string StringRecord(std::string_view text, bool biff5 = false);
// Rows are 16-bit before BIFF8.
std::string Dimensions(std::uint32_t firstRow, std::uint32_t lastRow, unsigned firstCol,
                       unsigned lastCol, bool biff5 = false);

struct SstEntry {
    std::string text;       // UTF-8
    unsigned runs = 0;      // rich-text runs to append
    unsigned phonetic = 0;  // bytes of phonetic data to append
};

// The SST record and its CONTINUE records, no record payload over `maxPayload` bytes. Strings
// are split between characters as the format allows; a continued character array restarts with
// the narrowest width its remaining characters fit, so widths change across records.
std::string SstRecords(const std::vector<SstEntry>& strings, std::size_t maxPayload = 8224,
                       std::uint32_t declaredUnique = 0xFFFFFFFF);

struct BiffSheet {
    std::string name;       // UTF-8 (BIFF8) or code-page bytes (BIFF5)
    std::uint8_t type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    std::uint8_t hidden = 0;
    std::string body;  // the records between the sheet's BOF and EOF
    bool withEof = true;
};

// Password-to-open encryption of a BIFF8 stream, as Excel stores workbooks with a protected
// structure (under the default password) or a password to open.
// Xor: the XOR obfuscation of Excel 95 (and 97 when asked for), the only one BIFF5 has.
enum class BiffEncryption { None, Rc4, CryptoApi40, CryptoApi128, Xor };

struct BiffBook {
    bool biff5 = false;
    BiffEncryption encryption = BiffEncryption::None;
    std::string password = "VelvetSweatshop";
    int codePage = -1;  // no CODEPAGE record when negative
    bool date1904 = false;
    std::vector<std::pair<int, std::string>> formats;  // id, code (UTF-8 / code-page bytes)
    std::vector<unsigned> xfFormats = {0};             // format id of each XF
    std::vector<SstEntry> sst;
    std::size_t sstMaxPayload = 8224;
    std::string globalsHead;  // records right after the globals BOF (FILEPASS, ...)
    std::vector<BiffSheet> sheets;
};

// The workbook stream: globals then the sheets, each BOUNDSHEET pointing at its sheet.
std::string BuildBiffStream(const BiffBook& book);

// A whole .xls file: the stream named Workbook (BIFF8) or Book (BIFF5) in a compound file.
std::string BuildXls(const BiffBook& book, const CfbOptions& options = {},
                     CfbLayout* layout = nullptr);

}  // namespace tavolix::testing
