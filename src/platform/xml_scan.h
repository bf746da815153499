// Streaming XML tokenizer fed in chunks: just enough XML for workbook parts, and fast on sheet
// data. Names lose their namespace prefix (`x:c` is `c`); entities and character references are
// decoded; comments, processing instructions and declarations are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_cache.h"

namespace tavolix {

struct XmlAttr {
    std::string_view name;   // prefix stripped
    std::string_view value;  // entities decoded
};

// Views passed to a handler live for the call only.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    // A self-closing tag gives OnStart then OnEnd.
    virtual void OnStart(std::string_view name, std::span<const XmlAttr> attrs) = 0;
    virtual void OnEnd(std::string_view name) = 0;
    // Character data inside the root element (CDATA included). A text node may come in
    // several pieces; the handler joins them.
    virtual void OnText(std::string_view text) = 0;
};

namespace xml_detail {

// An open element: the qualified name's length and first bytes are enough to catch a
// mismatched end tag.
struct OpenElement {
    std::uint32_t length;
    std::uint32_t prefix;  // bytes before the local name
    char head[16];
};

// What a scanner works in, kept by the thread from part to part.
struct ScanBuffers {
    static constexpr std::size_t kMaxAttributes = 1024;
    static constexpr std::size_t kMaxDepth = 1024;
    ScanBuffers() : attrs(new XmlAttr[kMaxAttributes]), open(new OpenElement[kMaxDepth]) {}
    // Lets go of what an unusual part (a huge tag or text) made grow.
    void Recycle();

    // The unconsumed input (an unfinished token, then the new chunk), followed by zero bytes
    // so the scanning loops can stop on a NUL and read 16 bytes at a time.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::string text;    // decoded text
    std::string values;  // decoded attribute values
    std::unique_ptr<XmlAttr[]> attrs;
    std::vector<std::pair<std::size_t, std::size_t>> decoded;  // (attr index, offset in values)
    std::unique_ptr<OpenElement[]> open;
};

}  // namespace xml_detail

// Handler is XmlHandler (virtual calls) or a final class with the same three members, whose
// calls are then direct; the definitions are in xml_scan_impl.h.
template <class Handler>
class BasicXmlScanner {
  public:
    static constexpr std::size_t kMaxTagBytes = 1 << 20;
    static constexpr std::size_t kMaxDepth = xml_detail::ScanBuffers::kMaxDepth;
    static constexpr std::size_t kMaxAttributes = xml_detail::ScanBuffers::kMaxAttributes;
    // Zero bytes the scanning loops may read past the data.
    static constexpr std::size_t kPadding = 32;

    explicit BasicXmlScanner(Handler& handler)
        : handler_(handler),
          buffer_(work_->buffer),
          capacity_(work_->capacity),
          text_(work_->text),
          values_(work_->values),
          attrs_(work_->attrs.get()),
          decoded_(work_->decoded),
          open_(work_->open.get()) {
        decoded_.clear();
    }
    BasicXmlScanner(const BasicXmlScanner&) = delete;
    BasicXmlScanner& operator=(const BasicXmlScanner&) = delete;

    // False once the input is found malformed; the handler gets nothing after that.
    bool Feed(std::string_view chunk);
    // Same, without copying the chunk: the kPadding bytes after it must be readable, and are
    // expected to be zeros (the chunk is copied when they are not).
    bool FeedPadded(std::string_view chunk);
    // The input is complete: false when it ends inside a token or an element, or has no root.
    bool Finish();

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Bytes consumed so far.
    std::uint64_t Offset() const { return consumed_; }

  private:
    enum class Mode { Content, Comment, CData, Instruction, Declaration };

    // Tokenizes [begin, end) and returns how many bytes were consumed; an unfinished token at
    // the end is left for the next call unless `final`. kPadding zero bytes must follow `end`:
    // the inner loops stop on the first instead of checking bounds.
    std::size_t Parse(const char* begin, const char* end, bool final);
    const char* ParseStartTag(const char* p, const char* end);
    const char* ParseEndTag(const char* p, const char* end);
    const char* ParseText(const char* p, const char* textEnd, const char* end, bool final);
    const char* Incomplete(const char* p, const char* end);
    void Fail(const char* at, const char* what);

    using OpenElement = xml_detail::OpenElement;

    ThreadCache<xml_detail::ScanBuffers>::Lease work_;
    Handler& handler_;
    Mode mode_ = Mode::Content;
    int declarationDepth_ = 0;
    bool failed_ = false;
    bool seenRoot_ = false;
    bool rootClosed_ = false;
    bool atStart_ = true;
    std::uint64_t consumed_ = 0;
    const char* base_ = nullptr;  // where the buffer being parsed starts (at consumed_)
    std::string error_;
    void Append(const char* data, std::size_t length);
    // The thread's buffers (see ScanBuffers); size_ bytes of buffer_ are unconsumed input.
    std::unique_ptr<char[]>& buffer_;
    std::size_t& capacity_;
    std::size_t size_ = 0;
    std::string& text_;
    std::string& values_;
    XmlAttr* attrs_;
    std::vector<std::pair<std::size_t, std::size_t>>& decoded_;
    OpenElement* open_;
    std::size_t depth_ = 0;
};

extern template class BasicXmlScanner<XmlHandler>;
using XmlScanner = BasicXmlScanner<XmlHandler>;

}  // namespace tavolix
