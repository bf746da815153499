// Definitions of BasicXmlScanner, for the translation units that instantiate it with their own
// handler type (calls to a final handler are then direct and inlined).
#pragma once

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text_codec.h"
#include "platform/xml_scan.h"

namespace tavolix {
namespace xml_detail {

// Longest entity we wait for across a chunk boundary (`&#x0010FFFF;` and then some).
constexpr std::ptrdiff_t kMaxEntity = 32;

// Character classes. NUL stops every loop: the buffer ends with one, and inside the input it
// is not a legal XML character.
enum : std::uint8_t {
    kSpace = 1,
    kNameStop = 2,  // ends a name (':' included, to find the local part)
    kTextStop = 4,  // ends plain character data (a CR too: line ends are normalised)
};

struct CharTable {
    std::uint8_t bits[256] = {};
    constexpr CharTable() {
        for (unsigned char c : {' ', '\t', '\n', '\r'}) bits[c] |= kSpace | kNameStop;
        for (unsigned char c : {'>', '/', '=', '<', '"', '\'', ':'}) bits[c] |= kNameStop;
        for (unsigned char c : {'<', '&', '\r'}) bits[c] |= kTextStop;
        bits[0] |= kNameStop | kTextStop;
    }
};
constexpr CharTable kChars;

inline std::uint8_t Class(char c) { return kChars.bits[static_cast<unsigned char>(c)]; }
inline bool IsSpace(char c) { return (Class(c) & kSpace) != 0; }
inline bool IsNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// Skips a qualified name; `local` is where the part after the last ':' starts.
inline const char* SkipName(const char* q, const char*& local) {
    local = q;
    for (;;) {
        while (!(Class(*q) & kNameStop)) ++q;
        if (*q != ':') return q;
        local = ++q;
    }
}

inline const char* SkipSpace(const char* q) {
    while (IsSpace(*q)) ++q;
    return q;
}

#if defined(__SSE2__)
// 16 bytes at a time; the zero padding after the data stops the loads in bounds.
template <char A, char B, char C = A>
[[gnu::always_inline]] inline const char* FindAnyOf(const char* q) {
    const __m128i va = _mm_set1_epi8(A), vb = _mm_set1_epi8(B), vc = _mm_set1_epi8(C),
                  zero = _mm_setzero_si128();
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, zero)));
        if (int mask = _mm_movemask_epi8(hit))
            return q + __builtin_ctz(static_cast<unsigned>(mask));
        q += 16;
    }
}
// Up to '<', '&', CR or NUL.
[[gnu::always_inline]] inline const char* SkipText(const char* q) {
    return FindAnyOf<'<', '&', '\r'>(q);
}
// Up to the closing quote, '&' or NUL.
[[gnu::always_inline]] inline const char* SkipValue(const char* q, char quote) {
    return quote == '"' ? FindAnyOf<'"', '&'>(q) : FindAnyOf<'\'', '&'>(q);
}
#else
inline const char* SkipText(const char* q) {
    while (!(Class(*q) & kTextStop)) ++q;
    return q;
}
inline const char* SkipValue(const char* q, char quote) {
    while (*q != quote && *q != '&' && *q != '\0') ++q;
    return q;
}
#endif

// Appends [p, e) with its line ends as XML reads them: CR LF and a lone CR become LF. A CR
// that is the last byte may be followed by an LF not yet seen; the caller decides that case.
inline void AppendNormalisedLines(const char* p, const char* e, std::string& out) {
    while (p < e) {
        const char* cr =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(e - p)));
        if (!cr) {
            out.append(p, e);
            return;
        }
        out.append(p, cr);
        out += '\n';
        p = cr + 1;
        if (p < e && *p == '\n') ++p;
    }
}

inline const char* FindSeq(const char* p, const char* end, std::string_view seq) {
    std::size_t at = std::string_view(p, static_cast<std::size_t>(end - p)).find(seq);
    return at == std::string_view::npos ? nullptr : p + at;
}

// Decodes the entity at `amp` into `out`; the position after it, or nullptr when no `;` closes
// it within reach (a bare ampersand, or one cut by the chunk end).
inline const char* DecodeEntity(const char* amp, const char* limit, std::string& out) {
    const char* q = amp + 1;
    std::size_t avail = static_cast<std::size_t>(std::min<std::ptrdiff_t>(limit - q, kMaxEntity));
    const char* semi = static_cast<const char*>(std::memchr(q, ';', avail));
    if (!semi) return nullptr;
    std::string_view name(q, static_cast<std::size_t>(semi - q));
    if (name == "lt")
        out += '<';
    else if (name == "gt")
        out += '>';
    else if (name == "amp")
        out += '&';
    else if (name == "quot")
        out += '"';
    else if (name == "apos")
        out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        bool ok = !digits.empty();
        for (char c : digits) {
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
            else {
                ok = false;
                break;
            }
            cp = cp * (hex ? 16 : 10) + d;
            if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range without overflowing
        }
        if (!ok) {
            out.append(amp, static_cast<std::size_t>(semi + 1 - amp));
        } else {
            AppendCodePointAsUtf8(cp == 0 ? 0xFFFD : static_cast<char32_t>(cp), out);
        }
    } else {
        // Not an XML entity: keep it as written rather than refuse the part.
        out.append(amp, static_cast<std::size_t>(semi + 1 - amp));
    }
    return semi + 1;
}

}  // namespace xml_detail

template <class Handler>
void BasicXmlScanner<Handler>::Fail(const char* at, const char* what) {
    if (failed_) return;
    failed_ = true;
    error_ = std::string("XML: ") + what + " at byte " +
             std::to_string(consumed_ + static_cast<std::uint64_t>(at - base_));
}

template <class Handler>
const char* BasicXmlScanner<Handler>::Incomplete(const char* p, const char* end) {
    if (static_cast<std::size_t>(end - p) > kMaxTagBytes) {
        Fail(p, "tag too long");
        return nullptr;
    }
    return p;
}

template <class Handler>
void BasicXmlScanner<Handler>::Append(const char* data, std::size_t length) {
    if (!buffer_ || length > capacity_ - size_) {
        std::size_t want = std::max<std::size_t>({2 * capacity_, size_ + length, 4096});
        std::unique_ptr<char[]> grown(new char[want + kPadding]);
        if (size_) std::memcpy(grown.get(), buffer_.get(), size_);
        buffer_ = std::move(grown);
        capacity_ = want;
    }
    if (length) std::memcpy(buffer_.get() + size_, data, length);
    size_ += length;
    std::memset(buffer_.get() + size_, 0, kPadding);
}

template <class Handler>
bool BasicXmlScanner<Handler>::Feed(std::string_view chunk) {
    if (failed_) return false;
    // Working on a copy buys zero padding after the data, so the loops below need no bounds
    // checks; it also carries unfinished tokens over.
    Append(chunk.data(), chunk.size());
    std::size_t used = Parse(buffer_.get(), buffer_.get() + size_, false);
    if (failed_) return false;
    consumed_ += used;
    size_ -= used;
    if (size_) std::memmove(buffer_.get(), buffer_.get() + used, size_);
    return true;
}

template <class Handler>
bool BasicXmlScanner<Handler>::FeedPadded(std::string_view chunk) {
    if (failed_) return false;
    static constexpr char kZeros[kPadding] = {};
    if (std::memcmp(chunk.data() + chunk.size(), kZeros, kPadding) != 0) return Feed(chunk);
    const char* data = chunk.data();
    std::size_t pos = 0;
    if (size_) {
        // Finish the carried-over token with as few bytes of the chunk as it needs, then go
        // on in the chunk itself.
        std::size_t old = size_;
        for (;;) {
            std::size_t take = std::min(std::max<std::size_t>(size_, 4096), chunk.size() - pos);
            Append(data + pos, take);
            pos += take;
            std::size_t used = Parse(buffer_.get(), buffer_.get() + size_, false);
            if (failed_) return false;
            consumed_ += used;
            if (used >= old) {
                pos = used - old;
                size_ = 0;
                break;
            }
            size_ -= used;
            old -= used;
            std::memmove(buffer_.get(), buffer_.get() + used, size_);
            if (pos == chunk.size()) {
                std::memset(buffer_.get() + size_, 0, kPadding);
                return true;
            }
        }
    }
    std::size_t used = Parse(data + pos, data + chunk.size(), false);
    if (failed_) return false;
    consumed_ += used;
    pos += used;
    Append(data + pos, chunk.size() - pos);
    return true;
}

template <class Handler>
bool BasicXmlScanner<Handler>::Finish() {
    if (failed_) return false;
    if (size_) {
        std::memset(buffer_.get() + size_, 0, kPadding);
        std::size_t used = Parse(buffer_.get(), buffer_.get() + size_, true);
        if (failed_) return false;
        consumed_ += used;
        size_ -= used;
    }
    base_ = buffer_.get();
    if (size_ || mode_ != Mode::Content)
        Fail(base_, "unexpected end of XML");
    else if (depth_ != 0)
        Fail(base_, "unexpected end of XML (unclosed element)");
    else if (!seenRoot_)
        Fail(base_, "no root element");
    return !failed_;
}

template <class Handler>
std::size_t BasicXmlScanner<Handler>::Parse(const char* begin, const char* end, bool final) {
    base_ = begin;
    const char* p = begin;
    if (atStart_) {
        if (end - p < 3 && !final) return 0;
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        atStart_ = false;
    }
    while (p < end) {
        if (mode_ != Mode::Content) {
            const char* q = nullptr;
            std::ptrdiff_t keep = 0;
            switch (mode_) {
                case Mode::Comment:
                    q = xml_detail::FindSeq(p, end, "-->");
                    keep = 2;
                    break;
                case Mode::CData:
                    q = xml_detail::FindSeq(p, end, "]]>");
                    keep = 2;
                    break;
                case Mode::Instruction:
                    q = xml_detail::FindSeq(p, end, "?>");
                    keep = 1;
                    break;
                case Mode::Declaration:
                    // Skips an internal subset in brackets too.
                    for (const char* r = p; r < end; ++r) {
                        if (*r == '[')
                            ++declarationDepth_;
                        else if (*r == ']')
                            --declarationDepth_;
                        else if (*r == '>' && declarationDepth_ <= 0) {
                            q = r;
                            break;
                        }
                    }
                    if (!q) return static_cast<std::size_t>(end - begin);
                    p = q + 1;
                    mode_ = Mode::Content;
                    continue;
                case Mode::Content:
                    break;
            }
            const char* stop = q ? q : std::max(p, end - keep);
            if (mode_ == Mode::CData && stop > p) {
                if (depth_ == 0) {
                    Fail(p, "character data outside the root element");
                    return static_cast<std::size_t>(p - begin);
                }
                // A CR at the end of what is taken now waits for the byte after it.
                if (!q && stop[-1] == '\r' && !final) --stop;
                std::string_view raw(p, static_cast<std::size_t>(stop - p));
                if (raw.find('\r') == std::string_view::npos) {
                    if (!raw.empty()) handler_.OnText(raw);
                } else {
                    text_.clear();
                    xml_detail::AppendNormalisedLines(p, stop, text_);
                    handler_.OnText(text_);
                }
            }
            if (!q) return static_cast<std::size_t>(stop - begin);
            p = q + (mode_ == Mode::Instruction ? 2 : 3);
            mode_ = Mode::Content;
            continue;
        }
        if (*p != '<') {
            const char* q = p;
            q = xml_detail::SkipText(q);
            if (*q == '<' || q == end) {
                if (depth_ != 0) {
                    handler_.OnText(std::string_view(p, static_cast<std::size_t>(q - p)));
                    p = q;
                    continue;
                }
            } else if (*q == '\0') {
                Fail(q, "NUL character");
                return static_cast<std::size_t>(p - begin);
            }
            // Entities, line ends, or text outside the root element.
            const char* textEnd = q;
            if (*q == '&' || *q == '\r') {
                textEnd = static_cast<const char*>(
                    std::memchr(q, '<', static_cast<std::size_t>(end - q)));
                if (!textEnd) textEnd = end;
            }
            const char* next = ParseText(p, textEnd, end, final);
            if (failed_) return static_cast<std::size_t>(p - begin);
            if (next < textEnd) return static_cast<std::size_t>(next - begin);
            p = next;
            continue;
        }
        if (end - p < 2) break;
        char c = p[1];
        // A handler may take whole elements of a shape it knows, all in this buffer and
        // balanced, so the open elements stay as they are; it returns nullptr to leave one to
        // the tokenizer, having told its handler nothing.
        if constexpr (requires(Handler & h, const char* a) { h.TakeElement(a, a); }) {
            if (depth_ != 0) {
                if (const char* next = handler_.TakeElement(p, end)) {
                    p = next;
                    continue;
                }
            }
        }
        if (c == '/') {
            // Fast path: the end tag of the innermost element, written the same way.
            if (depth_ != 0) {
                const OpenElement& top = open_[depth_ - 1];
                std::size_t n = top.length;
                if (n <= sizeof top.head && static_cast<std::size_t>(end - p) > n + 2 &&
                    p[2 + n] == '>') {
                    bool same = true;
                    for (std::size_t i = 0; i < n; ++i) same &= p[2 + i] == top.head[i];
                    if (same) {
                        std::string_view name(p + 2 + top.prefix, n - top.prefix);
                        --depth_;
                        handler_.OnEnd(name);
                        if (depth_ == 0) rootClosed_ = true;
                        p += n + 3;
                        continue;
                    }
                }
            }
            const char* next = ParseEndTag(p, end);
            if (!next) return static_cast<std::size_t>(p - begin);
            if (next == p) break;
            p = next;
            continue;
        }
        if (c == '!') {
            if (end - p >= 4 && p[2] == '-' && p[3] == '-') {
                mode_ = Mode::Comment;
                p += 4;
                continue;
            }
            static constexpr std::string_view kCData = "<![CDATA[";
            std::size_t have =
                std::min<std::size_t>(static_cast<std::size_t>(end - p), kCData.size());
            if (std::string_view(p, have) == kCData.substr(0, have)) {
                if (have < kCData.size()) {
                    if (final) {
                        Fail(p, "unexpected end of XML");
                        return static_cast<std::size_t>(p - begin);
                    }
                    break;
                }
                mode_ = Mode::CData;
                p += kCData.size();
                continue;
            }
            if (end - p < 4 && !final) break;
            mode_ = Mode::Declaration;
            declarationDepth_ = 0;
            p += 2;
            continue;
        }
        if (c == '?') {
            mode_ = Mode::Instruction;
            p += 2;
            continue;
        }
        const char* next = ParseStartTag(p, end);
        if (!next) return static_cast<std::size_t>(p - begin);  // failed
        if (next == p) break;                                   // unfinished tag
        p = next;
    }
    return static_cast<std::size_t>(p - begin);
}

template <class Handler>
const char* BasicXmlScanner<Handler>::ParseText(const char* p, const char* textEnd, const char* end,
                                                bool final) {
    if (depth_ == 0) {
        for (const char* q = p; q < textEnd; ++q) {
            if (!xml_detail::IsSpace(*q)) {
                Fail(q, seenRoot_ ? "text after the root element"
                                  : "not XML (text before the root element)");
                return p;
            }
        }
        return textEnd;
    }
    if (std::memchr(p, '\0', static_cast<std::size_t>(textEnd - p))) {
        Fail(p, "NUL character");
        return p;
    }
    // Only '&' and CR stop SkipText before textEnd: NUL was ruled out above, and '<' or the
    // zero padding is at textEnd.
    text_.clear();
    const char* s = p;
    for (;;) {
        const char* q = xml_detail::SkipText(s);
        if (q >= textEnd) break;
        text_.append(s, q);
        if (*q == '\r') {
            if (q + 1 == textEnd && textEnd == end && !final) {
                if (!text_.empty()) handler_.OnText(text_);
                return q;  // an LF may follow in the next chunk
            }
            text_ += '\n';
            s = q + 1;
            if (s < textEnd && *s == '\n') ++s;
            continue;
        }
        const char* after = xml_detail::DecodeEntity(q, textEnd, text_);
        if (!after) {
            if (textEnd == end && !final && textEnd - q < xml_detail::kMaxEntity) {
                if (!text_.empty()) handler_.OnText(text_);
                return q;  // the entity continues in the next chunk
            }
            text_ += '&';
            after = q + 1;
        }
        s = after;
    }
    text_.append(s, textEnd);
    handler_.OnText(text_);
    return textEnd;
}

// Inlined into Parse: start tags are most of the work in sheet data.
template <class Handler>
[[gnu::always_inline]] inline const char* BasicXmlScanner<Handler>::ParseStartTag(const char* p,
                                                                                  const char* end) {
    // Every loop stops on the NUL at `end`; reaching it means the tag continues in the next
    // chunk, finding one before it means the input is not XML.
    auto stopped = [&](const char* q) -> const char* {
        if (q >= end) return Incomplete(p, end);
        Fail(q, "NUL character");
        return nullptr;
    };
    const char* q = p + 1;
    if (!xml_detail::IsNameStart(*q)) {
        Fail(p, "invalid tag");
        return nullptr;
    }
    const char* local;
    q = xml_detail::SkipName(q, local);
    if (*q == '\0') return stopped(q);
    const char* qnameStart = p + 1;
    std::string_view qname(qnameStart, static_cast<std::size_t>(q - qnameStart));
    std::string_view name(local, static_cast<std::size_t>(q - local));
    std::size_t attrCount = 0;
    if (!decoded_.empty()) {
        decoded_.clear();
        values_.clear();
    }
    bool selfClosing = false;
    // Spreadsheet writers put attributes as ` name="value"`: plain names, no entities. Those
    // are taken here with few branches; the loop below handles the rest, starting at the
    // first attribute this one left.
    while (*q == ' ') {
        const char* nameStart = q + 1;
        const char* nameEnd = nameStart;
        while (!(xml_detail::Class(*nameEnd) & xml_detail::kNameStop)) ++nameEnd;
        if (nameEnd == nameStart || nameEnd[0] != '=' || nameEnd[1] != '"') break;
        const char* valueEnd = xml_detail::SkipValue(nameEnd + 2, '"');
        if (*valueEnd != '"' || attrCount >= kMaxAttributes) break;
        attrs_[attrCount++] = {
            std::string_view(nameStart, static_cast<std::size_t>(nameEnd - nameStart)),
            std::string_view(nameEnd + 2, static_cast<std::size_t>(valueEnd - nameEnd - 2))};
        q = valueEnd + 1;
    }
    for (;;) {
        q = xml_detail::SkipSpace(q);
        char c = *q;
        if (c == '>') {
            ++q;
            break;
        }
        if (c == '/') {
            if (q[1] != '>') {
                if (q + 1 >= end) return Incomplete(p, end);
                Fail(q, "invalid tag");
                return nullptr;
            }
            q += 2;
            selfClosing = true;
            break;
        }
        if (c == '\0') return stopped(q);
        const char* attrStart = q;
        const char* attrLocal;
        q = xml_detail::SkipName(q, attrLocal);
        if (q == attrStart) {
            Fail(q, "invalid attribute");
            return nullptr;
        }
        std::string_view attrName(attrLocal, static_cast<std::size_t>(q - attrLocal));
        q = xml_detail::SkipSpace(q);
        if (*q != '=') {
            if (*q == '\0') return stopped(q);
            Fail(q, "attribute without value");
            return nullptr;
        }
        q = xml_detail::SkipSpace(q + 1);
        char quote = *q;
        if (quote != '"' && quote != '\'') {
            if (quote == '\0') return stopped(q);
            Fail(q, "unquoted attribute value");
            return nullptr;
        }
        const char* valueStart = ++q;
        bool entity = false;
        for (;;) {
            q = xml_detail::SkipValue(q, quote);
            if (*q == quote) break;
            if (*q == '\0') return stopped(q);
            entity |= *q == '&';
            ++q;
        }
        std::string_view value(valueStart, static_cast<std::size_t>(q - valueStart));
        ++q;
        if (attrCount >= kMaxAttributes) {
            Fail(p, "too many attributes");
            return nullptr;
        }
        if (entity) {
            std::size_t at = values_.size();
            const char* s = value.data();
            const char* e = s + value.size();
            while (s < e) {
                const char* amp =
                    static_cast<const char*>(std::memchr(s, '&', static_cast<std::size_t>(e - s)));
                if (!amp) {
                    values_.append(s, e);
                    break;
                }
                values_.append(s, amp);
                const char* after = xml_detail::DecodeEntity(amp, e, values_);
                if (!after) {
                    values_ += '&';
                    after = amp + 1;
                }
                s = after;
            }
            decoded_.emplace_back(attrCount, at);
        }
        attrs_[attrCount++] = {attrName, value};
    }
    // Decoded values are placed once values_ stops growing.
    for (std::size_t i = 0, n = decoded_.size(); i < n; ++i) {
        std::size_t at = decoded_[i].second;
        std::size_t stop = i + 1 < decoded_.size() ? decoded_[i + 1].second : values_.size();
        attrs_[decoded_[i].first].value = std::string_view(values_.data() + at, stop - at);
    }
    if (depth_ == 0) {
        if (rootClosed_) {
            Fail(p, "content after the root element");
            return nullptr;
        }
        seenRoot_ = true;
    }
    if (!selfClosing) {
        if (depth_ >= kMaxDepth) {
            Fail(p, "elements nested too deep");
            return nullptr;
        }
        // Written in place with one fixed-size copy: building it on the stack and copying it
        // over stalls on store forwarding, and this runs for every element.
        OpenElement& e = open_[depth_++];
        e.length = static_cast<std::uint32_t>(qname.size());
        e.prefix = static_cast<std::uint32_t>(local - qnameStart);
        if (end - qnameStart >= static_cast<std::ptrdiff_t>(sizeof e.head))
            std::memcpy(e.head, qnameStart, sizeof e.head);
        else
            std::memcpy(e.head, qnameStart, std::min(qname.size(), sizeof e.head));
    }
    handler_.OnStart(name, std::span<const XmlAttr>(attrs_, attrCount));
    if (selfClosing) {
        handler_.OnEnd(name);
        if (depth_ == 0) rootClosed_ = true;
    }
    return q;
}

template <class Handler>
const char* BasicXmlScanner<Handler>::ParseEndTag(const char* p, const char* end) {
    const char* q = p + 2;
    if (!xml_detail::IsNameStart(*q)) {
        if (q >= end) return Incomplete(p, end);
        Fail(p, "invalid end tag");
        return nullptr;
    }
    const char* local;
    q = xml_detail::SkipName(q, local);
    std::string_view qname(p + 2, static_cast<std::size_t>(q - (p + 2)));
    std::string_view name(local, static_cast<std::size_t>(q - local));
    q = xml_detail::SkipSpace(q);
    if (*q == '\0' && q >= end) return Incomplete(p, end);
    if (*q != '>' || name.empty()) {
        Fail(p, "invalid end tag");
        return nullptr;
    }
    if (depth_ == 0) {
        Fail(p, "end tag without start tag");
        return nullptr;
    }
    const OpenElement& top = open_[depth_ - 1];
    if (top.length != qname.size() ||
        std::memcmp(top.head, qname.data(), std::min(qname.size(), sizeof top.head)) != 0) {
        Fail(p, "mismatched end tag");
        return nullptr;
    }
    --depth_;
    handler_.OnEnd(name);
    if (depth_ == 0) rootClosed_ = true;
    return q + 1;
}

}  // namespace tavolix
