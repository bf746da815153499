#include "platform/xml_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/text_codec.h"

namespace tavolix {
namespace {

// Longest entity we wait for across a chunk boundary (`&#x0010FFFF;` and then some).
constexpr std::ptrdiff_t kMaxEntity = 32;

struct CharTable {
    bool space[256] = {};
    bool nameEnd[256] = {};
    constexpr CharTable() {
        for (unsigned char c : {' ', '\t', '\n', '\r'}) space[c] = nameEnd[c] = true;
        for (unsigned char c : {'>', '/', '=', '<', '"', '\''}) nameEnd[c] = true;
    }
};
constexpr CharTable kChars;

inline bool IsSpace(char c) { return kChars.space[static_cast<unsigned char>(c)]; }
inline bool IsNameEnd(char c) { return kChars.nameEnd[static_cast<unsigned char>(c)]; }
inline bool IsNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

const char* FindSeq(const char* p, const char* end, std::string_view seq) {
    std::size_t at = std::string_view(p, static_cast<std::size_t>(end - p)).find(seq);
    return at == std::string_view::npos ? nullptr : p + at;
}

// Decodes the entity at `amp` into `out`; the position after it, or nullptr when no `;` closes
// it within reach (a bare ampersand, or one cut by the chunk end).
const char* DecodeEntity(const char* amp, const char* limit, std::string& out) {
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

}  // namespace

void XmlScanner::Fail(const char* at, const char* what) {
    if (failed_) return;
    failed_ = true;
    error_ = std::string("XML: ") + what + " at byte " +
             std::to_string(consumed_ + static_cast<std::uint64_t>(at - base_));
}

const char* XmlScanner::Incomplete(const char* p, const char* end) {
    if (static_cast<std::size_t>(end - p) > kMaxTagBytes) {
        Fail(p, "tag too long");
        return nullptr;
    }
    return p;
}

bool XmlScanner::Feed(std::string_view chunk) {
    if (failed_) return false;
    std::size_t pos = 0;
    if (!pending_.empty()) {
        // Finish the carried-over token with as few bytes of the new chunk as it needs.
        std::size_t old = pending_.size();
        for (;;) {
            std::size_t take =
                std::min(std::max<std::size_t>(pending_.size(), 4096), chunk.size() - pos);
            pending_.append(chunk.data() + pos, take);
            pos += take;
            std::size_t used = Parse(pending_.data(), pending_.data() + pending_.size(), false);
            if (failed_) return false;
            consumed_ += used;
            if (used >= old) {
                pos = used - old;
                pending_.clear();
                break;
            }
            pending_.erase(0, used);
            old -= used;
            if (pos == chunk.size()) return true;
        }
    }
    const char* begin = chunk.data() + pos;
    const char* end = chunk.data() + chunk.size();
    std::size_t used = Parse(begin, end, false);
    if (failed_) return false;
    consumed_ += used;
    pending_.assign(begin + used, end);
    return true;
}

bool XmlScanner::Finish() {
    if (failed_) return false;
    if (!pending_.empty()) {
        std::size_t used = Parse(pending_.data(), pending_.data() + pending_.size(), true);
        if (failed_) return false;
        consumed_ += used;
        pending_.erase(0, used);
    }
    base_ = pending_.data();
    if (!pending_.empty() || mode_ != Mode::Content)
        Fail(base_, "unexpected end of XML");
    else if (!stackStarts_.empty())
        Fail(base_, "unexpected end of XML (unclosed element)");
    else if (!seenRoot_)
        Fail(base_, "no root element");
    return !failed_;
}

std::size_t XmlScanner::Parse(const char* begin, const char* end, bool final) {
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
                    q = FindSeq(p, end, "-->");
                    keep = 2;
                    break;
                case Mode::CData:
                    q = FindSeq(p, end, "]]>");
                    keep = 2;
                    break;
                case Mode::Instruction:
                    q = FindSeq(p, end, "?>");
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
                if (stackStarts_.empty()) {
                    Fail(p, "character data outside the root element");
                    return static_cast<std::size_t>(p - begin);
                }
                handler_.OnText(std::string_view(p, static_cast<std::size_t>(stop - p)));
            }
            if (!q) return static_cast<std::size_t>(stop - begin);
            p = q + (mode_ == Mode::Instruction ? 2 : 3);
            mode_ = Mode::Content;
            continue;
        }
        if (*p != '<') {
            const char* lt =
                static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            const char* textEnd = lt ? lt : end;
            const char* next = ParseText(p, textEnd, end, final);
            if (failed_) return static_cast<std::size_t>(p - begin);
            if (next < textEnd) return static_cast<std::size_t>(next - begin);
            p = next;
            continue;
        }
        if (end - p < 2) break;
        char c = p[1];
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
        const char* next = c == '/' ? ParseEndTag(p, end) : ParseStartTag(p, end);
        if (!next) return static_cast<std::size_t>(p - begin);  // failed
        if (next == p) break;                                   // unfinished tag
        p = next;
    }
    return static_cast<std::size_t>(p - begin);
}

const char* XmlScanner::ParseText(const char* p, const char* textEnd, const char* end, bool final) {
    if (stackStarts_.empty()) {
        for (const char* q = p; q < textEnd; ++q) {
            if (!IsSpace(*q)) {
                Fail(q, seenRoot_ ? "text after the root element"
                                  : "not XML (text before the root element)");
                return p;
            }
        }
        return textEnd;
    }
    const char* amp =
        static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(textEnd - p)));
    if (!amp) {
        if (textEnd > p)
            handler_.OnText(std::string_view(p, static_cast<std::size_t>(textEnd - p)));
        return textEnd;
    }
    text_.clear();
    const char* s = p;
    while (amp) {
        text_.append(s, amp);
        const char* after = DecodeEntity(amp, textEnd, text_);
        if (!after) {
            if (textEnd == end && !final && textEnd - amp < kMaxEntity) {
                if (!text_.empty()) handler_.OnText(text_);
                return amp;  // the entity continues in the next chunk
            }
            text_ += '&';
            after = amp + 1;
        }
        s = after;
        amp = static_cast<const char*>(std::memchr(s, '&', static_cast<std::size_t>(textEnd - s)));
    }
    text_.append(s, textEnd);
    handler_.OnText(text_);
    return textEnd;
}

const char* XmlScanner::ParseStartTag(const char* p, const char* end) {
    const char* q = p + 1;
    if (!IsNameStart(*q)) {
        Fail(p, "invalid tag");
        return nullptr;
    }
    const char* local = q;
    while (q < end && !IsNameEnd(*q)) {
        if (*q == ':') local = q + 1;
        ++q;
    }
    if (q == end) return Incomplete(p, end);
    std::string_view name(local, static_cast<std::size_t>(q - local));
    attrs_.clear();
    decoded_.clear();
    values_.clear();
    bool selfClosing = false;
    for (;;) {
        while (q < end && IsSpace(*q)) ++q;
        if (q == end) return Incomplete(p, end);
        if (*q == '>') {
            ++q;
            break;
        }
        if (*q == '/') {
            if (q + 1 == end) return Incomplete(p, end);
            if (q[1] != '>') {
                Fail(q, "invalid tag");
                return nullptr;
            }
            q += 2;
            selfClosing = true;
            break;
        }
        const char* attrStart = q;
        const char* attrLocal = q;
        while (q < end && !IsNameEnd(*q)) {
            if (*q == ':') attrLocal = q + 1;
            ++q;
        }
        if (q == end) return Incomplete(p, end);
        if (q == attrStart) {
            Fail(q, "invalid attribute");
            return nullptr;
        }
        std::string_view attrName(attrLocal, static_cast<std::size_t>(q - attrLocal));
        while (q < end && IsSpace(*q)) ++q;
        if (q == end) return Incomplete(p, end);
        if (*q != '=') {
            Fail(q, "attribute without value");
            return nullptr;
        }
        ++q;
        while (q < end && IsSpace(*q)) ++q;
        if (q == end) return Incomplete(p, end);
        char quote = *q;
        if (quote != '"' && quote != '\'') {
            Fail(q, "unquoted attribute value");
            return nullptr;
        }
        ++q;
        const char* valueEnd =
            static_cast<const char*>(std::memchr(q, quote, static_cast<std::size_t>(end - q)));
        if (!valueEnd) return Incomplete(p, end);
        std::string_view value(q, static_cast<std::size_t>(valueEnd - q));
        if (attrs_.size() >= kMaxAttributes) {
            Fail(p, "too many attributes");
            return nullptr;
        }
        if (value.find('&') != std::string_view::npos) {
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
                const char* after = DecodeEntity(amp, e, values_);
                if (!after) {
                    values_ += '&';
                    after = amp + 1;
                }
                s = after;
            }
            decoded_.emplace_back(attrs_.size(), at);
        }
        attrs_.push_back({attrName, value});
        q = valueEnd + 1;
    }
    // Decoded values are placed once values_ stops growing.
    for (std::size_t i = 0; i < decoded_.size(); ++i) {
        std::size_t at = decoded_[i].second;
        std::size_t stop = i + 1 < decoded_.size() ? decoded_[i + 1].second : values_.size();
        attrs_[decoded_[i].first].value = std::string_view(values_.data() + at, stop - at);
    }
    if (stackStarts_.empty()) {
        if (rootClosed_) {
            Fail(p, "content after the root element");
            return nullptr;
        }
        seenRoot_ = true;
    }
    if (!selfClosing) {
        if (stackStarts_.size() >= kMaxDepth) {
            Fail(p, "elements nested too deep");
            return nullptr;
        }
        stackStarts_.push_back(static_cast<std::uint32_t>(stack_.size()));
        stack_.append(name);
    }
    handler_.OnStart(name, attrs_);
    if (selfClosing) {
        handler_.OnEnd(name);
        if (stackStarts_.empty()) rootClosed_ = true;
    }
    return q;
}

const char* XmlScanner::ParseEndTag(const char* p, const char* end) {
    const char* q = p + 2;
    const char* gt =
        static_cast<const char*>(std::memchr(q, '>', static_cast<std::size_t>(end - q)));
    if (!gt) return Incomplete(p, end);
    const char* nameEnd = gt;
    while (nameEnd > q && IsSpace(nameEnd[-1])) --nameEnd;
    const char* local = q;
    for (const char* r = q; r < nameEnd; ++r)
        if (*r == ':') local = r + 1;
    std::string_view name(local, static_cast<std::size_t>(nameEnd - local));
    if (q == nameEnd || !IsNameStart(*q)) {
        Fail(p, "invalid end tag");
        return nullptr;
    }
    if (stackStarts_.empty()) {
        Fail(p, "end tag without start tag");
        return nullptr;
    }
    std::uint32_t top = stackStarts_.back();
    if (std::string_view(stack_).substr(top) != name) {
        Fail(p, "mismatched end tag");
        return nullptr;
    }
    stackStarts_.pop_back();
    stack_.resize(top);
    handler_.OnEnd(name);
    if (stackStarts_.empty()) rootClosed_ = true;
    return gt + 1;
}

}  // namespace tavolix
