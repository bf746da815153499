// Streaming XML tokenizer fed in chunks: just enough XML for workbook parts, and fast on sheet
// data. Names lose their namespace prefix (`x:c` is `c`); entities and character references are
// decoded; comments, processing instructions and declarations are skipped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

class XmlScanner {
  public:
    static constexpr std::size_t kMaxTagBytes = 1 << 20;
    static constexpr std::size_t kMaxDepth = 1024;
    static constexpr std::size_t kMaxAttributes = 4096;

    explicit XmlScanner(XmlHandler& handler) : handler_(handler) {}
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    // False once the input is found malformed; the handler gets nothing after that.
    bool Feed(std::string_view chunk);
    // The input is complete: false when it ends inside a token or an element, or has no root.
    bool Finish();

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Bytes consumed so far.
    std::uint64_t Offset() const { return consumed_; }

  private:
    enum class Mode { Content, Comment, CData, Instruction, Declaration };

    // Tokenizes [begin, end) and returns how many bytes were consumed; an unfinished token at
    // the end is left for the next call unless `final`.
    std::size_t Parse(const char* begin, const char* end, bool final);
    const char* ParseStartTag(const char* p, const char* end);
    const char* ParseEndTag(const char* p, const char* end);
    const char* ParseText(const char* p, const char* textEnd, const char* end, bool final);
    const char* Incomplete(const char* p, const char* end);
    void Fail(const char* at, const char* what);

    XmlHandler& handler_;
    Mode mode_ = Mode::Content;
    int declarationDepth_ = 0;
    bool failed_ = false;
    bool seenRoot_ = false;
    bool rootClosed_ = false;
    bool atStart_ = true;
    std::uint64_t consumed_ = 0;
    const char* base_ = nullptr;  // where the buffer being parsed starts (at consumed_)
    std::string error_;
    std::string pending_;  // an unfinished token carried over from the previous chunk
    std::string text_;     // decoded text
    std::string values_;   // decoded attribute values
    std::vector<XmlAttr> attrs_;
    std::vector<std::pair<std::size_t, std::size_t>> decoded_;  // (attr index, offset in values_)
    std::string stack_;                                         // open element names, back to back
    std::vector<std::uint32_t> stackStarts_;
};

}  // namespace tavolix
