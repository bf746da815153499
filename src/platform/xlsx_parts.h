// What the parts of a zip workbook share: the text rules of their XML, the handler a part is
// streamed into, and the table of shared strings the sheets refer to. For the readers of those
// parts (xlsx_reader.cpp, xlsx_sheet.cpp) only.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_codec.h"
#include "platform/workbook_reader.h"
#include "platform/xml_scan.h"
#include "platform/zip_archive.h"

namespace tavolix::xlsx {

// Every decoded character takes at most 14 bytes of XML (a surrogate pair in two _xHHHH_
// escapes), so this much raw text always holds the first kMaxCellChars characters.
inline constexpr std::size_t kMaxRawCellBytes = 14 * (kMaxCellChars + 1);
// Marks a shared string cut to kMaxCellChars in SharedStrings::ends.
inline constexpr std::uint32_t kOverflowBit = 0x80000000u;

inline bool EqualsNoCase(std::string_view a, std::string_view b) { return AsciiEqualNoCase(a, b); }

inline const std::string_view* FindAttr(std::span<const XmlAttr> attrs, std::string_view name) {
    for (const auto& a : attrs)
        if (a.name == name) return &a.value;
    return nullptr;
}

inline bool IsXmlSpace(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= ' ' &&
           ((std::uint64_t{1} << u) & (1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r'));
}

// How many of the 8 bytes at q are ASCII digits before the first that is not; 8 bytes must be
// readable there. A byte is a digit when its high nibble is 3, before and after adding 6.
[[gnu::always_inline]] inline std::size_t DigitRun8(const char* q) {
    std::uint64_t x;
    std::memcpy(&x, q, 8);
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThree = 0x3030303030303030ull;
    std::uint64_t other = ((x & kHigh) ^ kThree) | (((x + 0x0606060606060606ull) & kHigh) ^ kThree);
    return other ? static_cast<std::size_t>(__builtin_ctzll(other)) >> 3 : 8;
}

[[gnu::always_inline]] inline std::string_view Trim(std::string_view s) {
    if (s.empty() || (!IsXmlSpace(s.front()) && !IsXmlSpace(s.back()))) return s;
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A non-negative decimal below 2^32; false for anything else.
inline bool ParseUint(std::string_view s, std::uint32_t& out) {
    s = Trim(s);
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        auto d = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
        if (d > 9) return false;
        v = v * 10 + d;
    }
    if (v > 0xFFFFFFFFu) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Replaces each byte of s[from, end) that is not part of valid UTF-8 with U+FFFD.
void SanitizeUtf8(std::string& s, std::size_t from = 0);

// Decodes _xHHHH_ escapes of [from, end) in place (the result is never longer).
void DecodeEscapesInPlace(std::string& s, std::size_t from);

class PartHandler : public XmlHandler {
  public:
    ReadError stop;  // set by the handler to end the part early
};

// Scanner is XmlScanner, or a scanner specialised for one final handler type.
template <class Scanner, class Handler>
ReadError StreamPart(const ZipReader& zip, const std::string& path, Handler& handler) {
    const ZipEntryInfo* entry = zip.Find(path);
    if (!entry) return {ReadErrorCode::Damaged, path + ": part missing"};
    static_assert(ZipReader::kChunkPadding >= Scanner::kPadding);
    Scanner scanner(handler);
    ReadError err = zip.Stream(
        *entry, [&](std::string_view chunk) { return scanner.FeedPadded(chunk) && !handler.stop; });
    if (handler.stop) return handler.stop;
    if (scanner.Failed()) return {ReadErrorCode::Damaged, path + ": " + scanner.Error()};
    if (err) return err;
    if (!scanner.Finish()) return {ReadErrorCode::Damaged, path + ": " + scanner.Error()};
    return {};
}

struct SharedStrings {
    std::string arena;
    std::vector<std::uint32_t> ends;  // end offset in arena; kOverflowBit marks a cut text

    std::size_t Count() const { return ends.size(); }
    std::string_view At(std::size_t i, bool& overflows) const {
        std::uint32_t start = i == 0 ? 0 : ends[i - 1] & ~kOverflowBit;
        std::uint32_t end = ends[i] & ~kOverflowBit;
        overflows = (ends[i] & kOverflowBit) != 0;
        return std::string_view(arena).substr(start, end - start);
    }
};

}  // namespace tavolix::xlsx
