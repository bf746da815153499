// Zip workbooks: the package, its relationships, the workbook, styles and shared-string parts;
// each sheet is read by xlsx_sheet.cpp.
#include "platform/xlsx_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/cell_format.h"
#include "platform/text_codec.h"
#include "platform/xlsx_parts.h"
#include "platform/xlsx_sheet.h"
#include "platform/zip_archive.h"

namespace tavolix {

namespace xlsx {

// Replaces each byte of s[from, end) that is not part of valid UTF-8 with U+FFFD.
void SanitizeUtf8(std::string& s, std::size_t from) {
    if (IsValidUtf8(std::string_view(s).substr(from))) return;
    std::string out;
    out.reserve(s.size() - from + 16);
    std::size_t i = from;
    while (i < s.size()) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (len == 0 || i + len > s.size() ||
                !IsValidUtf8(std::string_view(s).substr(i, len))) {
                AppendCodePointAsUtf8(0xFFFD, out);
                ++i;
                continue;
            }
        }
        out.append(s, i, len);
        i += len;
    }
    s.resize(from);
    s += out;
}

// Decodes _xHHHH_ escapes of [from, end) in place (the result is never longer).
void DecodeEscapesInPlace(std::string& s, std::size_t from) {
    if (s.find("_x", from) == std::string::npos) return;
    auto hexValue = [](const char* p, std::uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = p[k];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = (c | 0x20) - 'a' + 10;
            else
                return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    };
    auto escapeAt = [&](std::size_t i, std::uint32_t& v) {
        return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_' &&
               hexValue(s.data() + i + 2, v);
    };
    std::string tmp;
    std::size_t r = from, w = from;
    while (r < s.size()) {
        std::uint32_t v;
        if (s[r] == '_' && escapeAt(r, v)) {
            r += 7;
            char32_t cp = v;
            if (v >= 0xD800 && v <= 0xDBFF) {
                std::uint32_t low;
                if (escapeAt(r, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    r += 7;
                }
            }
            tmp.clear();
            AppendCodePointAsUtf8(cp, tmp);
            std::memcpy(s.data() + w, tmp.data(), tmp.size());
            w += tmp.size();
        } else {
            s[w++] = s[r++];
        }
    }
    s.resize(w);
}

}  // namespace xlsx

namespace {

using namespace xlsx;

constexpr std::size_t kMaxRelationships = 100000;
constexpr std::size_t kMaxSheets = 65536;
constexpr std::size_t kMaxCellFormats = 1 << 20;
constexpr std::size_t kMaxNumberFormats = 100000;
constexpr std::size_t kMaxSharedStrings = 64u << 20;
constexpr std::size_t kMaxSharedStringBytes = 1u << 30;
// The part of a sheet that holds no cells (a chart sheet); no zip entry has this name.
constexpr std::string_view kNoCells = "\x01chart";
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && EqualsNoCase(s.substr(s.size() - tail.size()), tail);
}
bool IsTrue(std::string_view s) { return s == "1" || EqualsNoCase(s, "true"); }
// ---- part names -------------------------------------------------------------------------

std::string FolderOf(std::string_view part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string RelsPathFor(std::string_view part) {
    std::size_t slash = part.rfind('/');
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// A relationship target relative to the source part's folder, or absolute from the package
// root, turned into a zip entry name.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target) {
    std::string t;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9') return h - '0';
            h = static_cast<char>(h | 0x20);
            return h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
        };
        if (c == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
            hex(target[i + 2]) >= 0) {
            t += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
            i += 2;
        } else {
            t += c == '\\' ? '/' : c;
        }
    }
    std::string joined = !t.empty() && t[0] == '/' ? t : FolderOf(sourcePart) + t;
    std::vector<std::string_view> parts;
    std::string_view rest(joined);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    for (auto seg : parts) {
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}
// The text of one cell or shared string as it streams in: the raw XML text is kept only up to
// what can still contribute to the first kMaxCellChars characters.
class CappedText {
  public:
    void Reset() {
        buf_.clear();
        runStart_ = 0;
        truncated_ = false;
    }
    void BeginRun() { runStart_ = buf_.size(); }
    void Append(std::string_view piece) {
        if (truncated_) return;
        if (piece.size() > kMaxRawCellBytes - buf_.size()) {
            piece = piece.substr(0, kMaxRawCellBytes - buf_.size());
            truncated_ = true;
        }
        buf_.append(piece);
    }
    void EndRun(bool decodeEscapes) {
        if (decodeEscapes && runStart_ < buf_.size()) DecodeEscapesInPlace(buf_, runStart_);
        runStart_ = buf_.size();
    }
    // Valid UTF-8, cut to kMaxCellChars characters; `overflows` when the text was longer.
    std::string_view Finish(bool& overflows) {
        SanitizeUtf8(buf_);
        overflows = truncated_;
        if (buf_.size() > kMaxCellChars) {
            std::string_view cut = Utf16Prefix(buf_, kMaxCellChars);
            if (cut.size() < buf_.size()) {
                overflows = true;
                buf_.resize(cut.size());
            }
        }
        return buf_;
    }

  private:
    std::string buf_;
    std::size_t runStart_ = 0;
    bool truncated_ = false;
};

// ---- parts ------------------------------------------------------------------------------

ReadError ParsePart(const ZipReader& zip, const std::string& path, PartHandler& handler) {
    return StreamPart<XmlScanner>(zip, path, handler);
}

struct Relationship {
    std::string id, type, target;
    bool external = false;
};

class RelsHandler final : public PartHandler {
  public:
    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name != "Relationship" || rels.size() >= kMaxRelationships) return;
        Relationship r;
        if (auto* v = FindAttr(attrs, "Id")) r.id = *v;
        if (auto* v = FindAttr(attrs, "Type")) r.type = *v;
        if (auto* v = FindAttr(attrs, "Target")) r.target = Trim(*v);
        if (auto* v = FindAttr(attrs, "TargetMode")) r.external = EqualsNoCase(*v, "External");
        rels.push_back(std::move(r));
    }
    void OnEnd(std::string_view) override {}
    void OnText(std::string_view) override {}

    const Relationship* ByType(std::string_view typeTail) const {
        for (const auto& r : rels)
            if (!r.external && EndsWithNoCase(r.type, typeTail)) return &r;
        return nullptr;
    }
    const Relationship* ById(std::string_view id) const {
        for (const auto& r : rels)
            if (r.id == id) return &r;
        return nullptr;
    }

    std::vector<Relationship> rels;
};

// The part a package's content types name as the workbook, for packages without a
// relationship to it.
class ContentTypesHandler final : public PartHandler {
  public:
    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name != "Override" || workbookParts.size() >= 16) return;
        auto* type = FindAttr(attrs, "ContentType");
        auto* part = FindAttr(attrs, "PartName");
        if (!type || !part) return;
        // ...sheet.main+xml, ...sheet.macroEnabled.main+xml, ...template.main+xml
        if (EndsWithNoCase(*type, ".main+xml") &&
            type->find("spreadsheetml") != std::string_view::npos)
            workbookParts.push_back(ResolveTarget("", *part));
    }
    void OnEnd(std::string_view) override {}
    void OnText(std::string_view) override {}

    std::vector<std::string> workbookParts;
};

class WorkbookHandler final : public PartHandler {
  public:
    struct Sheet {
        std::string name, relId;
    };
    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name == "sheets") {
            inSheets_ = true;
        } else if (name == "sheet" && inSheets_ && sheets.size() < kMaxSheets) {
            Sheet s;
            if (auto* v = FindAttr(attrs, "name")) s.name = *v;
            if (auto* v = FindAttr(attrs, "id")) s.relId = *v;
            SanitizeUtf8(s.name);
            sheets.push_back(std::move(s));
        } else if (name == "workbookPr") {
            if (auto* v = FindAttr(attrs, "date1904")) date1904 = IsTrue(*v);
        }
    }
    void OnEnd(std::string_view name) override {
        if (name == "sheets") inSheets_ = false;
    }
    void OnText(std::string_view) override {}

    std::vector<Sheet> sheets;
    bool date1904 = false;

  private:
    bool inSheets_ = false;
};

class StylesHandler final : public PartHandler {
  public:
    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        if (name == "numFmts") {
            inNumFmts_ = true;
        } else if (name == "cellXfs") {
            inCellXfs_ = true;
        } else if (name == "numFmt" && inNumFmts_ && codes_.size() < kMaxNumberFormats) {
            std::uint32_t id;
            auto* idText = FindAttr(attrs, "numFmtId");
            auto* code = FindAttr(attrs, "formatCode");
            if (idText && ParseUint(*idText, id))
                codes_[id] =
                    ClassifyNumberFormat(static_cast<int>(id), code ? *code : std::string_view());
        } else if (name == "xf" && inCellXfs_ && xfFormats_.size() < kMaxCellFormats) {
            std::uint32_t id = 0;
            if (auto* v = FindAttr(attrs, "numFmtId")) ParseUint(*v, id);
            xfFormats_.push_back(id);
        }
    }
    void OnEnd(std::string_view name) override {
        if (name == "numFmts")
            inNumFmts_ = false;
        else if (name == "cellXfs")
            inCellXfs_ = false;
    }
    void OnText(std::string_view) override {}

    std::vector<DateKind> Kinds() const {
        std::vector<DateKind> kinds;
        kinds.reserve(xfFormats_.size());
        for (std::uint32_t id : xfFormats_) {
            auto it = codes_.find(id);
            kinds.push_back(it != codes_.end() ? it->second
                            : id < 1000        ? ClassifyBuiltinFormat(static_cast<int>(id))
                                               : DateKind::None);
        }
        return kinds;
    }

  private:
    bool inNumFmts_ = false, inCellXfs_ = false;
    std::unordered_map<std::uint32_t, DateKind> codes_;
    std::vector<std::uint32_t> xfFormats_;
};

class SharedStringsHandler final : public PartHandler {
  public:
    explicit SharedStringsHandler(SharedStrings& table) : table_(table) {}
    void OnStart(std::string_view name, std::span<const XmlAttr>) override {
        if (name == "si") {
            inItem_ = true;
            phonetic_ = 0;
            text_.Reset();
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && inItem_ && phonetic_ == 0) {
            inText_ = true;
            text_.BeginRun();
        }
    }
    void OnEnd(std::string_view name) override {
        if (name == "t") {
            if (inText_) text_.EndRun(true);
            inText_ = false;
        } else if (name == "rPh") {
            if (phonetic_ > 0) --phonetic_;
        } else if (name == "si" && inItem_) {
            inItem_ = false;
            bool overflows = false;
            std::string_view s = text_.Finish(overflows);
            if (table_.ends.size() >= kMaxSharedStrings ||
                s.size() > kMaxSharedStringBytes - table_.arena.size()) {
                stop = {ReadErrorCode::Unsupported, "shared strings: table too large"};
                return;
            }
            table_.arena.append(s);
            table_.ends.push_back(static_cast<std::uint32_t>(table_.arena.size()) |
                                  (overflows ? kOverflowBit : 0));
        }
    }
    void OnText(std::string_view text) override {
        if (inText_) text_.Append(text);
    }

  private:
    SharedStrings& table_;
    CappedText text_;
    bool inItem_ = false, inText_ = false;
    int phonetic_ = 0;
};

// ---- workbook ---------------------------------------------------------------------------

class XlsxWorkbook final : public WorkbookReader {
  public:
    explicit XlsxWorkbook(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

    ReadError Load();
    const std::vector<std::string>& SheetNames() const override { return names_; }
    SheetReadResult ReadSheet(std::size_t index, RowSink& sink) override;

  private:
    std::unique_ptr<ByteSource> source_;
    ZipReader zip_;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;  // empty when the sheet has no part, or holds no cells
    std::vector<DateKind> xfKinds_;
    SharedStrings strings_;
    ReadError stringsError_;
    bool date1904_ = false;
};

ReadError XlsxWorkbook::Load() {
    if (ReadError err = zip_.Open(*source_)) return err;
    if (zip_.Find("EncryptionInfo") || zip_.Find("EncryptedPackage"))
        return {ReadErrorCode::Encrypted, "password-protected workbook"};

    RelsHandler packageRels;
    if (zip_.Find("_rels/.rels"))
        ParsePart(zip_, "_rels/.rels", packageRels);  // damaged: use the default
    std::string workbookPart;
    if (const Relationship* r = packageRels.ByType("/officeDocument"))
        workbookPart = ResolveTarget("", r->target);
    if ((workbookPart.empty() || !zip_.Find(workbookPart)) && zip_.Find("[Content_Types].xml")) {
        ContentTypesHandler types;
        ParsePart(zip_, "[Content_Types].xml", types);  // damaged: the usual place
        for (const auto& part : types.workbookParts) {
            if (!zip_.Find(part)) continue;
            workbookPart = part;
            break;
        }
    }
    if (workbookPart.empty() || !zip_.Find(workbookPart)) workbookPart = "xl/workbook.xml";
    const ZipEntryInfo* workbookEntry = zip_.Find(workbookPart);
    if (!workbookEntry) return {ReadErrorCode::NotWorkbook, "zip without a workbook part"};
    if (workbookEntry->Encrypted()) return {ReadErrorCode::Encrypted, workbookPart + ": encrypted"};
    if (EndsWithNoCase(workbookPart, ".bin"))
        return {ReadErrorCode::Unsupported, "binary zip workbook"};

    RelsHandler rels;
    std::string relsPart = RelsPathFor(workbookPart);
    if (zip_.Find(relsPart)) {
        if (ReadError err = ParsePart(zip_, relsPart, rels)) return err;
    }
    WorkbookHandler workbook;
    if (ReadError err = ParsePart(zip_, workbookPart, workbook)) return err;
    date1904_ = workbook.date1904;

    // A target relative to the package root where the workbook's folder was meant is taken
    // as the office takes it.
    auto partOf = [&](const Relationship& r) {
        std::string part = ResolveTarget(workbookPart, r.target);
        if (!zip_.Find(part) && zip_.Find(ResolveTarget("", r.target)))
            part = ResolveTarget("", r.target);
        return part;
    };
    // Worksheets; a workbook without any gives its macro and dialog sheets (cells of the same
    // kind) and its chart sheets (none), as the office shows them.
    std::vector<std::string> otherNames, otherParts;
    for (const auto& sheet : workbook.sheets) {
        const Relationship* r = rels.ById(sheet.relId);
        if (r && r->external) continue;
        if (!r || EndsWithNoCase(r->type, "/worksheet")) {
            names_.push_back(sheet.name);
            parts_.push_back(r ? partOf(*r) : std::string());
        } else if (EndsWithNoCase(r->type, "/xlMacrosheet") ||
                   EndsWithNoCase(r->type, "/xlIntlMacrosheet") ||
                   EndsWithNoCase(r->type, "/dialogsheet")) {
            otherNames.push_back(sheet.name);
            otherParts.push_back(partOf(*r));
        } else if (EndsWithNoCase(r->type, "/chartsheet")) {
            otherNames.push_back(sheet.name);
            otherParts.emplace_back(kNoCells);
        }
    }
    if (names_.empty()) {
        names_ = std::move(otherNames);
        parts_ = std::move(otherParts);
    }
    if (names_.empty()) return {ReadErrorCode::NoWorksheet, "workbook without a worksheet"};

    // Styles only turn numbers into dates; a damaged styles part leaves them numbers.
    std::string stylesPart;
    if (const Relationship* r = rels.ByType("/styles"))
        stylesPart = ResolveTarget(workbookPart, r->target);
    else
        stylesPart = FolderOf(workbookPart) + "styles.xml";
    if (zip_.Find(stylesPart)) {
        StylesHandler styles;
        ParsePart(zip_, stylesPart, styles);
        xfKinds_ = styles.Kinds();
    }

    std::string stringsPart;
    if (const Relationship* r = rels.ByType("/sharedStrings"))
        stringsPart = ResolveTarget(workbookPart, r->target);
    else
        stringsPart = FolderOf(workbookPart) + "sharedStrings.xml";
    if (zip_.Find(stringsPart)) {
        SharedStringsHandler handler(strings_);
        stringsError_ = ParsePart(zip_, stringsPart, handler);
    }
    return {};
}

SheetReadResult XlsxWorkbook::ReadSheet(std::size_t index, RowSink& sink) {
    SheetReadResult result;
    if (index >= parts_.size()) {
        result.error = {ReadErrorCode::NotFound, "no sheet " + std::to_string(index)};
        return result;
    }
    if (parts_[index] == kNoCells) return result;
    if (parts_[index].empty()) {
        result.error = {ReadErrorCode::Damaged, names_[index] + ": sheet without a part"};
        return result;
    }
    return ReadSheetPart(zip_, parts_[index], {strings_, stringsError_, xfKinds_, date1904_}, sink);
}

}  // namespace

OpenResult OpenXlsxWorkbook(std::unique_ptr<ByteSource> source) {
    if (!source) return {nullptr, {ReadErrorCode::Io, "no source"}};
    unsigned char head[4] = {};
    if (!source->ReadExact(0, head, sizeof head) || head[0] != 'P' || head[1] != 'K' ||
        head[2] != 3 || head[3] != 4)
        return {nullptr, {ReadErrorCode::NotWorkbook, "not a zip file"}};
    auto workbook = std::make_unique<XlsxWorkbook>(std::move(source));
    if (ReadError err = workbook->Load()) return {nullptr, std::move(err)};
    return {std::move(workbook), {}};
}

}  // namespace tavolix
