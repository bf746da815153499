#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/cell_format.h"
#include "platform/text_codec.h"
#include "platform/workbook_reader.h"
#include "platform/xml_scan.h"
#include "platform/zip_archive.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using testing::BuildXlsx;
using testing::XlsxLayout;
using testing::XlsxSheet;
using testing::ZipEntry;

// ---- helpers ----------------------------------------------------------------------------

struct Sheet {
    std::map<std::string, std::string> cells;  // "B3" -> text
    std::map<std::string, bool> overflows;
    std::vector<std::uint32_t> rows;  // in delivery order
    SheetReadResult result;
};

std::string Address(std::uint32_t row, std::uint32_t column) {
    std::string letters;
    for (std::uint32_t c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

class CollectSink final : public RowSink {
  public:
    explicit CollectSink(Sheet& sheet) : sheet_(sheet) {}
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        EXPECT_FALSE(cells.empty());
        sheet_.rows.push_back(row);
        std::uint32_t last = 0;
        for (const auto& c : cells) {
            EXPECT_GT(c.column, last) << "cells must be sorted, one per column";
            EXPECT_FALSE(c.text.empty());
            EXPECT_TRUE(IsValidUtf8(c.text));
            EXPECT_LE(Utf8Length(c.text), kMaxCellChars);
            last = c.column;
            sheet_.cells[Address(row, c.column)] = std::string(c.text);
            if (c.overflows) sheet_.overflows[Address(row, c.column)] = true;
        }
    }

  private:
    Sheet& sheet_;
};

struct Book {
    OpenResult opened;
    std::vector<Sheet> sheets;
};

// Opens the bytes and reads every sheet.
Book ReadBook(const std::string& bytes) {
    Book book;
    book.opened = OpenWorkbookBytes(bytes);
    if (!book.opened.reader) return book;
    for (std::size_t i = 0; i < book.opened.reader->SheetNames().size(); ++i) {
        Sheet sheet;
        CollectSink sink(sheet);
        sheet.result = book.opened.reader->ReadSheet(i, sink);
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

// The parts of a zip, so a test can change one and zip them again.
std::vector<ZipEntry> Unzip(const std::string& bytes) {
    auto source = MakeMemorySource(bytes);
    ZipReader zip;
    EXPECT_FALSE(zip.Open(*source));
    std::vector<ZipEntry> out;
    for (const auto& e : zip.Entries()) {
        ZipEntry entry{e.name, "", true};
        EXPECT_FALSE(zip.Stream(e, [&](std::string_view chunk) {
            entry.data.append(chunk);
            return true;
        }));
        out.push_back(std::move(entry));
    }
    return out;
}

std::string& Part(std::vector<ZipEntry>& entries, const std::string& name) {
    for (auto& e : entries)
        if (e.name == name) return e.data;
    entries.push_back({name, ""});
    return entries.back().data;
}

void RemovePart(std::vector<ZipEntry>& entries, const std::string& name) {
    std::erase_if(entries, [&](const ZipEntry& e) { return e.name == name; });
}

std::string OneSheet(const std::string& sheetData) {
    XlsxLayout layout;
    layout.sheets.push_back({"S", sheetData});
    return BuildXlsx(layout);
}

void Put32At(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Offset of the central directory record of `name`.
std::size_t DirectoryRecord(const std::string& bytes, const std::string& name) {
    std::size_t at = 0;
    while ((at = bytes.find(std::string("PK\1\2", 4), at)) != std::string::npos) {
        std::size_t n = static_cast<unsigned char>(bytes[at + 28]) |
                        (static_cast<unsigned char>(bytes[at + 29]) << 8);
        if (bytes.compare(at + 46, n, name) == 0) return at;
        ++at;
    }
    ADD_FAILURE() << "no directory record for " << name;
    return 0;
}

// ---- zip --------------------------------------------------------------------------------

TEST(ZipReader, StreamsStoredAndDeflatedEntriesInChunks) {
    std::string big;
    for (int i = 0; big.size() < 600000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
    std::string bytes = testing::ZipArchive(
        {{"a/Stored.txt", "hello", false}, {"b\\deflated.xml", big, true}, {"empty", "", true}});
    auto source = MakeMemorySource(bytes);
    ZipReader zip;
    ASSERT_FALSE(zip.Open(*source));
    ASSERT_EQ(zip.Entries().size(), 3u);
    auto readAll = [&](const char* name) {
        const ZipEntryInfo* e = zip.Find(name);
        EXPECT_NE(e, nullptr) << name;
        std::string out;
        int chunks = 0;
        if (e) {
            EXPECT_FALSE(zip.Stream(*e, [&](std::string_view c) {
                out.append(c);
                ++chunks;
                return true;
            }));
        }
        return std::make_pair(out, chunks);
    };
    EXPECT_EQ(readAll("A/STORED.TXT").first, "hello");
    auto [data, chunks] = readAll("b/deflated.xml");  // backslash names are folded to '/'
    EXPECT_EQ(data, big);
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(readAll("empty").first, "");
    EXPECT_EQ(zip.Find("missing"), nullptr);

    std::size_t got = 0;  // stopping early is no error
    EXPECT_FALSE(zip.Stream(*zip.Find("b/deflated.xml"), [&](std::string_view c) {
        got += c.size();
        return false;
    }));
    EXPECT_LT(got, big.size());

    // The inflate state a thread keeps between parts carries nothing of a part stopped early
    // into the next, and a part read while another is being read gets its own.
    EXPECT_EQ(readAll("b/deflated.xml").first, big);
    std::string outer, inner;
    EXPECT_FALSE(zip.Stream(*zip.Find("b/deflated.xml"), [&](std::string_view c) {
        if (inner.empty()) inner = readAll("b/deflated.xml").first;
        outer.append(c);
        return true;
    }));
    EXPECT_EQ(outer, big);
    EXPECT_EQ(inner, big);
}

TEST(ZipReader, RefusesDamagedArchives) {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
    std::string good = testing::ZipArchive({{"x.xml", text, true}});
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        ReadErrorCode streamError;
    };
    std::vector<Case> cases;
    cases.push_back({"too short", "PK\3\4", false, {}});
    cases.push_back({"no end record", good.substr(0, good.size() - 22), false, {}});
    std::string offsetPastEnd = good;
    Put32At(offsetPastEnd, offsetPastEnd.size() - 6, 0x7FFFFFFF);
    cases.push_back({"directory offset past end", offsetPastEnd, false, {}});
    std::string lie = good;
    Put32At(lie, DirectoryRecord(lie, "x.xml") + 24, 100);  // stated size far below the real one
    cases.push_back({"inflates beyond stated size", lie, true, ReadErrorCode::Damaged});
    std::string longer = good;
    Put32At(longer, DirectoryRecord(longer, "x.xml") + 24,
            static_cast<std::uint32_t>(text.size() + 1));
    cases.push_back({"shorter than stated", longer, true, ReadErrorCode::Damaged});
    std::string bomb = good;
    Put32At(bomb, DirectoryRecord(bomb, "x.xml") + 24, 0xFFFFFFF0u);
    cases.push_back({"impossible ratio", bomb, true, ReadErrorCode::Damaged});
    std::string header = good;
    Put32At(header, DirectoryRecord(header, "x.xml") + 42, 0x10000);
    cases.push_back({"local header past end", header, true, ReadErrorCode::Damaged});
    std::string encrypted = good;
    encrypted[DirectoryRecord(encrypted, "x.xml") + 8] |= 1;
    cases.push_back({"encrypted entry", encrypted, true, ReadErrorCode::Encrypted});
    std::string method = good;
    method[DirectoryRecord(method, "x.xml") + 10] = 12;
    cases.push_back({"unknown method", method, true, ReadErrorCode::Unsupported});
    std::string garbled = good;
    for (std::size_t i = 100; i < 120; ++i) garbled[i] = static_cast<char>(0xFF);
    cases.push_back({"garbled deflate data", garbled, true, ReadErrorCode::Damaged});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = MakeMemorySource(c.bytes);
        ZipReader zip;
        ReadError err = zip.Open(*source);
        ASSERT_EQ(!err, c.opens) << err.context;
        if (!c.opens) continue;
        std::size_t produced = 0;
        ReadError streamErr = zip.Stream(zip.Entries()[0], [&](std::string_view chunk) {
            produced += chunk.size();
            return true;
        });
        EXPECT_EQ(streamErr.code, c.streamError) << streamErr.context;
        EXPECT_LE(produced, zip.Entries()[0].uncompressedSize);
    }
}

// A raw deflate stream of `text` as zlib writes it with these settings, flushed every
// `flushEvery` bytes of input (stored and empty blocks in between).
std::string DeflateWith(const std::string& text, int level, int strategy, std::size_t flushEvery,
                        int flush) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    std::string out;
    std::size_t pos = 0;
    char buf[16384];
    for (;;) {
        std::size_t n = std::min(flushEvery, text.size() - pos);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + pos));
        zs.avail_in = static_cast<uInt>(n);
        pos += n;
        int mode = pos == text.size() ? Z_FINISH : flush;
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            rc = deflate(&zs, mode);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
        if (mode == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return out;
}

// One deflated entry holding `stream`, stated to inflate to `size` bytes.
std::string ZipOfStream(const std::string& stream, std::size_t size) {
    std::string bytes = testing::ZipArchive({{"p.xml", stream, false}});
    std::size_t dir = DirectoryRecord(bytes, "p.xml");
    bytes[8] = bytes[dir + 10] = 8;
    Put32At(bytes, 22, static_cast<std::uint32_t>(size));
    Put32At(bytes, dir + 24, static_cast<std::uint32_t>(size));
    return bytes;
}

TEST(ZipReader, FastInflateAgreesWithZlib) {
    const int kVariants = 3;
    std::string xml, noise, runs;
    for (int r = 1; xml.size() < 150000; ++r)
        xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
               "\" t=\"s\"><v>" + std::to_string(r * 7919 % 5003) + "</v></c></row>";
    std::uint32_t seed = 12345;
    auto random = [&] { return seed = seed * 1103515245u + 12345u; };
    while (noise.size() < 40000) noise += static_cast<char>(random() >> 24);
    for (int i = 0; runs.size() < 200000; ++i)
        runs.append(1 + i % 300, static_cast<char>('a' + i % 3));
    const struct {
        int level, strategy, flush;
    } settings[] = {{0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
                    {1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
                    {9, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                    {6, Z_FILTERED, Z_NO_FLUSH},
                    {6, Z_HUFFMAN_ONLY, Z_SYNC_FLUSH},
                    {6, Z_RLE, Z_NO_FLUSH},
                    {6, Z_FIXED, Z_FULL_FLUSH}};
    auto read = [](const std::string& bytes, ZipReader::Inflate inflate) {
        auto source = MakeMemorySource(bytes);
        ZipReader zip;
        zip.SetInflate(inflate);
        std::string out;
        EXPECT_FALSE(zip.Open(*source));
        ReadError err = zip.Stream(zip.Entries()[0], [&](std::string_view chunk) {
            out.append(chunk);
            return true;
        });
        return std::make_pair(out, err.code);
    };
    for (const std::string* text : {&xml, &noise, &runs}) {
        for (const auto& s : settings) {
            std::string stream = DeflateWith(*text, s.level, s.strategy, 50000, s.flush);
            std::vector<std::pair<std::string, std::string>> variants = {
                {"whole", ZipOfStream(stream, text->size())},
                {"stated one byte longer", ZipOfStream(stream, text->size() + 1)}};
            for (int k = 0; k < kVariants; ++k) {
                std::string cut = stream.substr(0, random() % stream.size());
                variants.push_back({"truncated", ZipOfStream(cut, text->size())});
                std::string flipped = stream;
                flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
                variants.push_back({"flipped", ZipOfStream(flipped, text->size())});
            }
            for (const auto& [what, bytes] : variants) {
                SCOPED_TRACE(std::string(what) + ", level " + std::to_string(s.level) +
                             ", strategy " + std::to_string(s.strategy));
                auto fast = read(bytes, ZipReader::Inflate::Fast);
                auto zlib = read(bytes, ZipReader::Inflate::Zlib);
                // On a damaged stream ISA-L may hand over a few bytes past where zlib stops.
                EXPECT_EQ(fast.second, zlib.second);
                EXPECT_TRUE(
                    fast.first.starts_with(zlib.first) &&
                    (fast.first.size() == zlib.first.size() || zlib.second != ReadErrorCode::None))
                    << fast.first.size() << " bytes against " << zlib.first.size();
                if (what == "whole") {
                    EXPECT_TRUE(fast.first == *text);
                }
            }
        }
    }
}

TEST(ZipReader, InflatingAheadOnASecondThreadGivesTheSameResults) {
    std::string text;
    for (int r = 1; text.size() < 3000000; ++r)
        text += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r * 7919 % 100003) +
                "</v></c></row>";
    const std::string stream = DeflateWith(text, 6, Z_DEFAULT_STRATEGY, text.size(), Z_NO_FLUSH);
    const std::string damaged = [&] {
        std::string d = stream;
        d[d.size() / 2] ^= 0x55;
        return d;
    }();
    auto read = [](const std::string& bytes, bool ahead, std::size_t stopAfter = SIZE_MAX) {
        ZipReader::SetInflateAhead(ahead);
        auto source = MakeMemorySource(bytes);
        ZipReader zip;
        EXPECT_FALSE(zip.Open(*source));
        std::string out;
        ReadError err = zip.Stream(zip.Entries()[0], [&](std::string_view chunk) {
            EXPECT_EQ(chunk.data()[chunk.size()], '\0');  // the padding is there
            out.append(chunk);
            return out.size() < stopAfter;
        });
        ZipReader::SetInflateAhead(false);
        return std::make_pair(out, err.code);
    };
    for (const std::string* s : {&stream, &damaged}) {
        const std::string bytes = ZipOfStream(*s, text.size());
        auto direct = read(bytes, false), ahead = read(bytes, true);
        EXPECT_EQ(ahead.second, direct.second);
        EXPECT_TRUE(ahead.first == direct.first)
            << ahead.first.size() << " bytes against " << direct.first.size();
    }
    EXPECT_TRUE(read(ZipOfStream(stream, text.size()), true).first == text);
    // A reader that stops early, or throws, ends the inflating thread with it.
    auto stopped = read(ZipOfStream(stream, text.size()), true, 200000);
    EXPECT_EQ(stopped.second, ReadErrorCode::None);
    EXPECT_LT(stopped.first.size(), text.size());
    ZipReader::SetInflateAhead(true);
    const std::string bytes = ZipOfStream(stream, text.size());
    auto source = MakeMemorySource(bytes);
    ZipReader zip;
    ASSERT_FALSE(zip.Open(*source));
    EXPECT_THROW(zip.Stream(zip.Entries()[0],
                            [](std::string_view) -> bool { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    ZipReader::SetInflateAhead(false);
}

// ---- xml --------------------------------------------------------------------------------

class LogHandler final : public XmlHandler {
  public:
    void OnStart(std::string_view name, std::span<const XmlAttr> attrs) override {
        Flush();
        log += "<" + std::string(name);
        for (const auto& a : attrs) log += " " + std::string(a.name) + "=" + std::string(a.value);
        log += ">";
    }
    void OnEnd(std::string_view name) override {
        Flush();
        log += "</" + std::string(name) + ">";
    }
    void OnText(std::string_view text) override { text_ += text; }
    void Flush() {
        if (!text_.empty()) log += "[" + text_ + "]";
        text_.clear();
    }
    std::string log;

  private:
    std::string text_;
};

enum class FeedMode { Copy, Padded, NotPadded };

// Feeds `xml` in chunks: copied (Feed), in place with zero padding after each (FeedPadded), or
// through FeedPadded without the padding it expects.
std::string Scan(std::string_view xml, std::size_t chunk, bool* ok = nullptr,
                 FeedMode mode = FeedMode::Copy) {
    LogHandler h;
    XmlScanner scanner(h);
    bool good = true;
    std::string piece;
    const std::string followed = std::string(xml) + std::string(XmlScanner::kPadding, 'x');
    for (std::size_t at = 0; at < xml.size() && good; at += chunk) {
        std::string_view part = xml.substr(at, chunk);
        if (mode == FeedMode::Padded) {
            piece.assign(part);
            piece.append(XmlScanner::kPadding, '\0');
            good = scanner.FeedPadded(std::string_view(piece.data(), part.size()));
        } else if (mode == FeedMode::NotPadded) {
            good = scanner.FeedPadded(std::string_view(followed).substr(at, part.size()));
        } else {
            good = scanner.Feed(part);
        }
    }
    good = good && scanner.Finish();
    h.Flush();
    if (ok) *ok = good;
    return good ? h.log : "ERROR " + scanner.Error();
}

TEST(XmlScanner, GivesTheSameTokensWhateverTheChunking) {
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE x [<!ENTITY a \"b\">]>"
        "<x:root xmlns:x=\"urn:x\" a='1' x:b=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x4E2D;\">"
        "<!-- a comment with <tags> -- inside --><c r=\"A1\" t=\"s\"><v>12</v></c>"
        "<t xml:space=\"preserve\"> a &amp; b &#x1F600; &unknown; AT&T </t>"
        "<![CDATA[<raw> & ]] text]]><?pi stuff?><empty/><e2 k = \"v\" />"
        "<q a=\"it's > x\" b='say \"hi\"'\n\tc = \"1\" ></q ></x:root>\n  ";
    const std::string expected =
        "<root x=urn:x a=1 b=<&>\"'A中><c r=A1 t=s><v>[12]</v></c>"
        "<t space=preserve>[ a & b \xF0\x9F\x98\x80 &unknown; AT&T ]</t>[<raw> & ]] text]"
        "<empty></empty><e2 k=v></e2><q a=it's > x b=say \"hi\" c=1></q></root>";
    EXPECT_EQ(Scan(xml, xml.size()), expected);
    for (std::size_t chunk = 1; chunk <= 40; ++chunk) {
        EXPECT_EQ(Scan(xml, chunk), expected) << "chunk " << chunk;
        EXPECT_EQ(Scan(xml, chunk, nullptr, FeedMode::Padded), expected) << "padded " << chunk;
        EXPECT_EQ(Scan(xml, chunk, nullptr, FeedMode::NotPadded), expected) << "unpadded " << chunk;
    }
}

TEST(XmlScanner, ReadsLineEndsAsLineFeeds) {
    // CR LF and a lone CR read as LF, wherever the chunks are cut; only a character reference
    // gives a CR.
    const std::string xml =
        "<r a=\"1\">one\r\ntwo\rthree\n\r\n&#13;&#xD;\r\n&amp;\r<t>\r</t>\r\r\n"
        "<![CDATA[c\r\nd\re\r]]>\r\n</r>";
    const std::string expected =
        "<r a=1>[one\ntwo\nthree\n\n\r\r\n&\n]<t>[\n]</t>[\n\nc\nd\ne\n\n]</r>";
    for (std::size_t chunk = 1; chunk <= xml.size(); ++chunk) {
        EXPECT_EQ(Scan(xml, chunk), expected) << "chunk " << chunk;
        EXPECT_EQ(Scan(xml, chunk, nullptr, FeedMode::Padded), expected) << "padded " << chunk;
        EXPECT_EQ(Scan(xml, chunk, nullptr, FeedMode::NotPadded), expected) << "unpadded " << chunk;
    }
}

TEST(XmlScanner, EndsMalformedInputWithAnError) {
    const char* cases[] = {
        "",
        "   ",
        "not xml at all",
        "<a><b></a>",
        "<a>",
        "<a",
        "<a x=1/>",
        "<a x></a>",
        "<1a/>",
        "</a>",
        "<a></a><b/>",
        "<a></a>junk",
        "<a><!-- never closed </a>",
        "<a><![CDATA[ never closed </a>",
        "\x01\x02\x03\x04 binary",
    };
    for (const char* xml : cases) {
        for (std::size_t chunk : {1u, 3u, 1000u}) {
            for (FeedMode mode : {FeedMode::Copy, FeedMode::Padded, FeedMode::NotPadded}) {
                bool ok = true;
                std::string log = Scan(xml, chunk, &ok, mode);
                EXPECT_FALSE(ok) << "'" << xml << "' chunk " << chunk << " gave " << log;
            }
        }
    }
    const std::string withNul("<a>x\0y</a>", 10), nulInTag("<a b=\"\0\"/>", 10);
    for (const auto& xml : {withNul, nulInTag}) {
        bool ok = true;
        Scan(xml, 1000, &ok);
        EXPECT_FALSE(ok);
        Scan(xml, 2, &ok, FeedMode::Padded);
        EXPECT_FALSE(ok);
    }
    // An endless tag is refused once it passes the cap, not buffered without end.
    LogHandler h;
    XmlScanner scanner(h);
    bool ok = scanner.Feed("<a ");
    std::string attrs(64 * 1024, ' ');
    for (int i = 0; ok && i < 40; ++i) ok = scanner.Feed(attrs);
    EXPECT_FALSE(ok);
    EXPECT_NE(scanner.Error().find("too long"), std::string::npos);
}

// ---- workbook structure -----------------------------------------------------------------

TEST(XlsxReader, ListsWorksheetsInOrderAndSkipsChartSheets) {
    XlsxLayout layout;
    layout.sheets = {{"第一", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
                     {"A&B <two>", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
                     {"Third", "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"}};
    auto entries = Unzip(BuildXlsx(layout));
    // A chart sheet between the first two, and the parts addressed in other legal ways.
    std::string& workbook = Part(entries, "xl/workbook.xml");
    workbook.replace(workbook.find("<sheet name=\"A&amp;B"), 0,
                     "<sheet name=\"Chart1\" sheetId=\"9\" r:id=\"rId9\"/>");
    std::string& rels = Part(entries, "xl/_rels/workbook.xml.rels");
    rels.replace(
        rels.find("</Relationships>"), 0,
        "<Relationship Id=\"rId9\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\" "
        "Target=\"chartsheets/sheet1.xml\"/>");
    rels.replace(rels.find("worksheets/sheet2.xml"), 21, "/xl/worksheets/sheet2.xml");
    rels.replace(rels.find("worksheets/sheet3.xml"), 21, "./sub/../worksheets/sheet3.xml");
    Part(entries, "xl/chartsheets/sheet1.xml") = "<chartsheet/>";
    Book book = ReadBook(testing::ZipArchive(entries));
    ASSERT_TRUE(book.opened.reader) << book.opened.error.context;
    EXPECT_EQ(book.opened.reader->SheetNames(),
              (std::vector<std::string>{"第一", "A&B <two>", "Third"}));
    ASSERT_EQ(book.sheets.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(book.sheets[i].result.error) << book.sheets[i].result.error.context;
        EXPECT_EQ(book.sheets[i].cells["A1"], std::to_string(i + 1));
    }
}

// Packages laid out otherwise than the usual writers do, each still valid (or, for the part
// named from the wrong folder, opened by the office): every one reads the same cells.
TEST(XlsxReader, UnusualPackageLayoutsRead) {
    XlsxLayout layout;
    layout.sharedStrings = {"shared"};
    layout.sheets = {{"One", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"},
                     {"Two", "<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"}};
    const std::vector<ZipEntry> usual = Unzip(BuildXlsx(layout));
    auto rename = [](std::vector<ZipEntry>& entries, const std::string& from,
                     const std::string& to) {
        for (auto& e : entries)
            if (e.name == from) e.name = to;
    };
    auto replaceIn = [](std::string& text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<ZipEntry>&)> change;
    };
    const std::vector<Case> cases = {
        {"workbook at the root, named only by the content types",
         [&](std::vector<ZipEntry>& e) {
             RemovePart(e, "_rels/.rels");
             rename(e, "xl/workbook.xml", "book.xml");
             rename(e, "xl/_rels/workbook.xml.rels", "_rels/book.xml.rels");
             rename(e, "xl/worksheets/sheet1.xml", "worksheets/sheet1.xml");
             rename(e, "xl/worksheets/sheet2.xml", "worksheets/sheet2.xml");
             rename(e, "xl/sharedStrings.xml", "sharedStrings.xml");
             rename(e, "xl/styles.xml", "styles.xml");
             replaceIn(Part(e, "[Content_Types].xml"), "</Types>",
                       "<Override PartName=\"/book.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                       "</Types>");
         }},
        {"entry names with a leading slash and in other case",
         [&](std::vector<ZipEntry>& e) {
             rename(e, "xl/workbook.xml", "/xl/Workbook.xml");
             rename(e, "xl/worksheets/sheet1.xml", "/XL/Worksheets/Sheet1.XML");
             rename(e, "xl/sharedStrings.xml", "xl/SHAREDSTRINGS.xml");
         }},
        {"percent-encoded names on either side",
         [&](std::vector<ZipEntry>& e) {
             rename(e, "xl/worksheets/sheet1.xml", "xl/worksheets/%E8%A1%A8%20one.xml");
             rename(e, "xl/worksheets/sheet2.xml", "xl/worksheets/表 two.xml");
             std::string& rels = Part(e, "xl/_rels/workbook.xml.rels");
             replaceIn(rels, "worksheets/sheet1.xml", "worksheets/表%20one.xml");
             replaceIn(rels, "worksheets/sheet2.xml", "worksheets/%E8%A1%A8%20two.xml");
         }},
        {"targets from the package root, absolute, with back slashes and spaces",
         [&](std::vector<ZipEntry>& e) {
             std::string& rels = Part(e, "xl/_rels/workbook.xml.rels");
             replaceIn(rels, "\"worksheets/sheet1.xml\"", "\"xl/worksheets/sheet1.xml\"");
             replaceIn(rels, "\"worksheets/sheet2.xml\"", "\" /xl\\worksheets\\sheet2.xml \"");
             replaceIn(rels, "\"sharedStrings.xml\"", "\"../xl/./sharedStrings.xml\"");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipEntry> entries = usual;
        c.change(entries);
        Book book = ReadBook(testing::ZipArchive(entries));
        ASSERT_TRUE(book.opened.reader) << book.opened.error.context;
        EXPECT_EQ(book.opened.reader->SheetNames(), (std::vector<std::string>{"One", "Two"}));
        ASSERT_EQ(book.sheets.size(), 2u);
        for (const auto& sheet : book.sheets)
            EXPECT_FALSE(sheet.result.error) << sheet.result.error.context;
        EXPECT_EQ(book.sheets[0].cells, (std::map<std::string, std::string>{{"A1", "shared"}}));
        EXPECT_EQ(book.sheets[1].cells, (std::map<std::string, std::string>{{"B2", "2"}}));
    }
}

// A workbook of macro and chart sheets only gives those, as the office shows them.
TEST(XlsxReader, WorkbookWithoutWorksheetsGivesItsOtherSheets) {
    XlsxLayout layout;
    layout.sheets = {{"Macro1", "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"}, {"Chart1", ""}};
    auto entries = Unzip(BuildXlsx(layout));
    std::string& rels = Part(entries, "xl/_rels/workbook.xml.rels");
    const std::string ws = "relationships/worksheet\"";
    rels.replace(rels.find(ws), ws.size(), "relationships/xlMacrosheet\"");
    rels.replace(rels.find(ws), ws.size(), "relationships/chartsheet\"");
    Book book = ReadBook(testing::ZipArchive(entries));
    ASSERT_TRUE(book.opened.reader) << book.opened.error.context;
    EXPECT_EQ(book.opened.reader->SheetNames(), (std::vector<std::string>{"Macro1", "Chart1"}));
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].cells, (std::map<std::string, std::string>{{"A1", "5"}}));
    EXPECT_TRUE(book.sheets[1].cells.empty());
    EXPECT_FALSE(book.sheets[1].result.error);
}

TEST(XlsxReader, CellTextsFollowTheFieldRules) {
    XlsxLayout layout;
    layout.sharedStrings = {"hello",     "  spaced ",     "A&B<C>\"", "中文",
                            "a_x000D_b", "_x005F_x0041_", "",         "_xD83D__xDE00_"};
    layout.numFmts = {{164, "yyyy\"年\"m\"月\"d\"日\""},
                      {165, "[h]:mm:ss"},
                      {166, "0.00%"},
                      {167, "yyyy-mm-dd hh:mm"}};
    layout.cellXfNumFmtIds = {0, 14, 22, 164, 20, 165, 166, 167, 2};
    struct Case {
        const char* cell;  // attributes and content of <c>
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"t=\"s\"><v>0</v>", "hello"},
        {"t=\"s\"><v>1</v>", "  spaced "},
        {"t=\"s\"><v>2</v>", "A&B<C>\""},
        {"t=\"s\"><v>3</v>", "中文"},
        {"t=\"s\"><v>4</v>", "a\rb"},
        {"t=\"s\"><v>5</v>", "_x0041_"},
        {"t=\"s\"><v>7</v>", "\xF0\x9F\x98\x80"},
        {"t=\"inlineStr\"><is><t>inline</t></is>", "inline"},
        {"t=\"inlineStr\"><is><r><t>ab</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> "
         "cd</t></r>"
         "<rPh sb=\"0\" eb=\"1\"><t>ルビ</t></rPh></is>",
         "ab cd"},
        {"t=\"inlineStr\"><is><t>x_x0009_y</t></is>", "x\ty"},
        {"t=\"str\"><f>A1&amp;\"x\"</f><v>res_x0041_</v>", "resA"},
        {"t=\"b\"><v>1</v>", "TRUE"},
        {"t=\"b\"><f>1=2</f><v>0</v>", "FALSE"},
        {"t=\"e\"><f>1/0</f><v>#DIV/0!</v>", "#DIV/0!"},
        {"t=\"e\"><v>#N/A</v>", "#N/A"},
        {"><v>0.1</v>", "0.1"},
        {"><v>1E-7</v>", "1e-07"},
        {"><v>0.0000001</v>", "1e-07"},
        {"><v>0.000001</v>", "0.000001"},
        {"><v>123456789012</v>", "123456789012"},
        {"><v>1234567890123456789</v>", "1234567890123456800"},
        {"><v>1.10101199003071E+17</v>", "110101199003071000"},
        {"><v>-0</v>", "0"},
        {"t=\"n\"><v>-12.50</v>", "-12.5"},
        {"><v>0.30000000000000004</v>", "0.30000000000000004"},
        {"><v>1E+22</v>", "1e+22"},
        {"><v> 42 </v>", "42"},
        {"s=\"8\"><v>3.14159</v>", "3.14159"},
        {"s=\"6\"><v>0.25</v>", "0.25"},
        {"s=\"1\"><v>45000</v>", "2023-03-15"},
        {"s=\"1\"><v>1</v>", "1900-01-01"},
        {"s=\"1\"><v>61</v>", "1900-03-01"},
        {"s=\"2\"><v>45000.5</v>", "2023-03-15 12:00:00"},
        {"s=\"3\"><v>45000</v>", "2023-03-15"},
        {"s=\"4\"><v>0.75</v>", "18:00:00"},
        {"s=\"5\"><v>0.5</v>", "12:00:00"},
        {"s=\"7\"><v>45000.25</v>", "2023-03-15 06:00:00"},
        {"s=\"99\"><v>45000</v>", "45000"},
        {"s=\"1\"><f>TODAY()</f><v>45000</v>", "2023-03-15"},
        {"t=\"d\"><v>2024-02-29T13:45:10</v>", "2024-02-29 13:45:10"},
        {"t=\"d\"><v>2024-02-29T00:00:00Z</v>", "2024-02-29"},
        {"t=\"d\" s=\"2\"><v>2024-02-29T00:00:00</v>", "2024-02-29"},
        {"t=\"d\"><v>2024-02-29T13:45:10.5</v>", "2024-02-29 13:45:11"},
        {"t=\"d\"><v>2024-02-29T23:59:59.7</v>", "2024-03-01"},
        {"t=\"d\"><v>12:30:00</v>", "12:30:00"},
        {"t=\"d\"><v>2023-02-29</v>", "2023-02-29"},  // no such day: the text
        // The value decides, whatever the format shows.
        {"s=\"2\"><v>45000</v>", "2023-03-15"},
        {"s=\"1\"><v>45000.75</v>", "2023-03-15 18:00:00"},
        {"s=\"4\"><v>1.25</v>", "1900-01-01 06:00:00"},
        {"s=\"1\"><v>0.5</v>", "12:00:00"},
        {"s=\"1\"><v>0</v>", "00:00:00"},
        {"s=\"1\"><v>-3</v>", "-3"},
        {"s=\"1\"><v>2958466</v>", "2958466"},
        {"s=\"2\"><v>45000.000005787</v>", "2023-03-15"},  // under half a second: a whole day
        {"s=\"2\"><v>45000.00000579</v>", "2023-03-15 00:00:01"},
        {"t=\"d\"><v>2024-02-29</v>", "2024-02-29"},
        {"t=\"d\"><v>not a date</v>", "not a date"},
        {"><f>1+1</f><v>2</v>", "2"},
        {"><v>abc</v>", "abc"},
    };
    std::string data;
    for (std::size_t i = 0; i < cases.size(); ++i)
        data += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"B" + std::to_string(i + 1) +
                "\" " + cases[i].cell + "</c></row>";
    layout.sheets.push_back({"S", data});
    Book book = ReadBook(BuildXlsx(layout));
    ASSERT_TRUE(book.opened.reader) << book.opened.error.context;
    const Sheet& sheet = book.sheets.at(0);
    EXPECT_FALSE(sheet.result.error) << sheet.result.error.context;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto it = sheet.cells.find("B" + std::to_string(i + 1));
        ASSERT_NE(it, sheet.cells.end()) << cases[i].cell;
        EXPECT_EQ(it->second, cases[i].expected) << cases[i].cell;
    }
    EXPECT_EQ(sheet.cells.size(), cases.size());
    EXPECT_EQ(sheet.result.extent.rows, cases.size());
    EXPECT_EQ(sheet.result.extent.columns, 2u);
}

TEST(XlsxReader, FastNumberPathMatchesFormatNumber) {
    // The reader passes plain decimals through; they must be exactly what FormatNumber gives.
    std::vector<std::string> texts = {"1",
                                      "10",
                                      "100000000000000",
                                      "999999999999999",
                                      "0.5",
                                      "0.000001",
                                      "0.1234567",
                                      "-3.25",
                                      "123456.789012345",
                                      "0.00001",
                                      "7.0000000000001",
                                      "0.00000123456789"};
    std::string data = "<row r=\"1\">";
    for (std::size_t i = 0; i < texts.size(); ++i) data += "<c><v>" + texts[i] + "</v></c>";
    data += "</row>";
    Book book = ReadBook(OneSheet(data));
    ASSERT_EQ(book.sheets.size(), 1u);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(book.sheets[0].cells[Address(1, static_cast<std::uint32_t>(i + 1))],
                  FormatNumber(std::stod(texts[i])));
}

TEST(XlsxReader, Honours1904Dates) {
    XlsxLayout layout;
    layout.date1904 = true;
    layout.cellXfNumFmtIds = {0, 14, 22, 21};
    layout.sheets.push_back(
        {"S",
         "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>43538</v></c>"
         "<c r=\"C1\" s=\"2\"><v>1.5</v></c><c r=\"D1\"><v>7</v></c>"
         "<c r=\"E1\" s=\"3\"><v>0.375</v></c></row>"});
    Book book = ReadBook(BuildXlsx(layout));
    ASSERT_EQ(book.sheets.size(), 1u);
    auto& cells = book.sheets[0].cells;
    EXPECT_EQ(cells["A1"], "1904-01-01");
    EXPECT_EQ(cells["B1"], "2023-03-15");
    EXPECT_EQ(cells["C1"], "1904-01-02 12:00:00");
    EXPECT_EQ(cells["D1"], "7");
    EXPECT_EQ(cells["E1"], "09:00:00");  // a time, not 1904-01-01 09:00:00
}

TEST(XlsxReader, PlacesCellsWithoutReferencesAndKeepsTheLastOfEachColumn) {
    Book book =
        ReadBook(OneSheet("<row r=\"3\"><c><v>1</v></c><c><v>2</v></c><c "
                          "r=\"E3\"><v>5</v></c><c/><c><v>7</v></c></row>"
                          "<row><c t=\"inlineStr\"><is><t>four</t></is></c></row>"
                          "<row r=\"6\" spans=\"1:5\"><c r=\"C6\"><v>3</v></c><c "
                          "r=\"A6\"><v>1</v></c><c r=\"C6\"><v>33</v></c>"
                          "<c r=\"B6\" s=\"0\"/><c r=\"D6\"><f>X1</f></c></row>"
                          "<row r=\"7\"><c r=\"A7\" t=\"s\"/><c r=\"B7\"><v></v></c>"
                          "<c r=\"J7\" t=\"str\"><f>IF(A1,\"\",\"\")</f><v></v></c></row>"
                          "<row r=\"9\"><c r='B9' t='str'><f>\"\"</f><v/></c></row>"
                          "<row r=\"2\"><c r=\"H2\"><v>8</v></c></row>"));
    ASSERT_EQ(book.sheets.size(), 1u);
    const Sheet& s = book.sheets[0];
    EXPECT_FALSE(s.result.error) << s.result.error.context;
    EXPECT_EQ(s.cells, (std::map<std::string, std::string>{{"A3", "1"},
                                                           {"B3", "2"},
                                                           {"E3", "5"},
                                                           {"G3", "7"},
                                                           {"A4", "four"},
                                                           {"A6", "1"},
                                                           {"C6", "33"},
                                                           {"H2", "8"}}));
    EXPECT_EQ(s.rows, (std::vector<std::uint32_t>{3, 4, 6, 2}));  // file order; empty rows left out
    EXPECT_EQ(s.result.extent.rows, 6u);
    EXPECT_EQ(s.result.extent.columns, 8u);
    // Formulas that show nothing (D6, J7, B9) give no cell, but are counted apart.
    const CellSpan& f = s.result.emptyFormulas;
    EXPECT_EQ((std::vector<std::uint32_t>{f.firstRow, f.lastRow, f.firstColumn, f.lastColumn}),
              (std::vector<std::uint32_t>{6, 9, 2, 10}));
}

TEST(XlsxReader, CutsOverlongTextsAndFlagsThem) {
    const std::string limitAscii(kMaxCellChars, 'a');
    std::string han;
    for (std::size_t i = 0; i < kMaxCellChars + 5; ++i) han += "中";
    std::string escapes;  // seven XML bytes per character, still exactly at the limit
    for (std::size_t i = 0; i < kMaxCellChars; ++i) escapes += "_x0041_";
    XlsxLayout layout;
    // A spreadsheet counts UTF-16 units: a character past the BMP is two.
    std::string emoji, emojiAtLimit;
    for (std::size_t i = 0; i < (kMaxCellChars + 1) / 2; ++i) emoji += "\xF0\x9F\x98\x80";
    emojiAtLimit = emoji.substr(4) + "a";
    layout.sharedStrings = {std::string(kMaxCellChars + 1, 's'), limitAscii, emoji, emojiAtLimit};
    layout.sheets.push_back(
        {"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(5'000'000, 'x') +
                  "</t></is></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t>" +
                  limitAscii +
                  "</t></is></c>"
                  "<c r=\"C1\" t=\"inlineStr\"><is><t>" +
                  han +
                  "</t></is></c>"
                  "<c r=\"D1\" t=\"str\"><v>" +
                  escapes +
                  "</v></c>"
                  "<c r=\"E1\" t=\"s\"><v>0</v></c><c r=\"F1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"G1\" t=\"s\"><v>2</v></c><c r=\"H1\" t=\"s\"><v>3</v></c>"
                  "<c r=\"I1\" t=\"inlineStr\"><is><t>" +
                  emoji + "</t></is></c></row>"});
    Book book = ReadBook(BuildXlsx(layout));
    ASSERT_EQ(book.sheets.size(), 1u);
    auto& s = book.sheets[0];
    EXPECT_FALSE(s.result.error) << s.result.error.context;
    EXPECT_EQ(s.cells["A1"], std::string(kMaxCellChars, 'x'));
    EXPECT_EQ(s.cells["B1"], limitAscii);
    EXPECT_EQ(Utf8Length(s.cells["C1"]), kMaxCellChars);
    EXPECT_EQ(s.cells["D1"], std::string(kMaxCellChars, 'A'));
    EXPECT_EQ(s.cells["E1"], std::string(kMaxCellChars, 's'));
    EXPECT_EQ(s.cells["F1"], limitAscii);
    EXPECT_EQ(s.cells["G1"], emoji.substr(4));
    EXPECT_EQ(s.cells["H1"], emojiAtLimit);
    EXPECT_EQ(s.cells["I1"], emoji.substr(4));
    EXPECT_EQ(s.overflows,
              (std::map<std::string, bool>{
                  {"A1", true}, {"C1", true}, {"E1", true}, {"G1", true}, {"I1", true}}));
}

// Every element with a namespace prefix: the reader then takes no cell by its direct path.
std::string Prefixed(const std::string& xml) {
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        out += xml[i];
        if (xml[i] != '<' || i + 1 >= xml.size()) continue;
        if (xml[i + 1] == '/') {
            out += '/';
            ++i;
        }
        if (std::isalpha(static_cast<unsigned char>(xml[i + 1]))) out += "x:";
    }
    return out;
}

TEST(XlsxReader, CellsReadTheSameWhicheverWayTheyAreSpelled) {
    XlsxLayout layout;
    layout.sharedStrings = {"zero", "one", "s\r\nt\ru_x000D_\r\n"};
    layout.cellXfNumFmtIds = {0, 14, 22};
    // Cell shapes near the usual one, each read as written and with every element prefixed.
    const std::vector<std::string> cells = {
        "<c r=\"A1\"><v>1.50</v></c>",
        "<c r=\"A1\" s=\"1\"><v>45000</v></c>",
        "<c r=\"A1\" s=\"2\" t=\"n\"><v>45000.25</v></c>",
        "<c r=\"A1\" t=\"s\"><v>1</v></c>",
        "<c r=\"A1\" t=\"s\"><v>7</v></c>",
        "<c r=\"A1\" t=\"s\"/>",
        "<c r=\"A1\" t=\"b\"><v>1</v></c>",
        "<c r=\"A1\" t=\"e\"><v>#N/A</v></c>",
        "<c r=\"A1\" t=\"str\"><f>A2&amp;\"_x0041_\"</f><v>x_x0041_</v></c>",
        "<c r=\"A1\" t=\"str\"><v>a&amp;b</v></c>",
        "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" si=\"0\">B1+1</f><v>5</v></c>",
        "<c r=\"A1\"><f t=\"shared\" si=\"0\"/><v>6</v></c>",
        "<c r=\"A1\"><f>1</f></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t>in_x000A_line</t></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t><t>b</t></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t/></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t>\xE4\xB8\xAD\xFF</t></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><v>v</v><is><t>i</t></is></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t>i</t></is><v>v</v></c>",
        "<c r=\"A1\"><v>1</v><v>2</v></c>",
        "<c r=\"A1\"><v><![CDATA[12]]></v></c>",
        "<c r=\"A1\"><!-- note --><v>3</v></c>",
        "<c r=\"A1\"><v>4</v><extLst/></c>",
        "<c  r=\"A1\"><v>5</v></c>",
        "<c r='A1'><v>6</v></c>",
        "<c r=\"A1\" ><v>7</v></c>",
        "<c r=\"A1\">\n  <v>8</v>\n</c>",
        "<c><v>9</v></c>",
        "<c r=\"A1\" r=\"C1\"><v>10</v></c>",
        "<c r=\"1A\"><v>11</v></c>",
        "<c r=\"A1\" s=\"x\"><v>45000</v></c>",
        "<c r=\"A1\"><v></v></c>",
        "<cx r=\"A1\"><v>12</v></cx>",
        "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A1\"><v>13</v></c>",
        "<c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb\rc_x000D_\r\nd&#13;\ne</t></is></c>",
        "<c r=\"A1\" t=\"str\"><f>1</f><v>x\r\ny\r</v></c>",
        "<c r=\"A1\" t=\"s\"><f>\r\n</f><v>2</v></c>",
    };
    std::string data;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string cell = cells[i];
        for (std::size_t at; (at = cell.find("A1")) != std::string::npos;)
            cell.replace(at, 2, "B" + std::to_string(i + 1));
        data += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) +
                "\"><v>0</v></c>" + cell + "</row>";
    }
    // A long run of rows, so that cells also fall across the reader's chunk boundaries.
    for (int r = 0; r < 12000; ++r) {
        std::string n = std::to_string(1000 + r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>id" + n +
                "</t></is></c><c r=\"B" + n + "\" s=\"1\"><v>" + n + "</v></c><c r=\"C" + n +
                "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c></row>";
    }
    std::vector<Sheet> read;
    for (const std::string& sheetData : {data, Prefixed(data)}) {
        layout.sheets = {{"S", sheetData}};
        Book book = ReadBook(BuildXlsx(layout));
        ASSERT_EQ(book.sheets.size(), 1u);
        read.push_back(book.sheets[0]);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string b = "B" + std::to_string(i + 1);
        EXPECT_EQ(read[0].cells.count(b), read[1].cells.count(b)) << cells[i];
        if (read[0].cells.count(b) && read[1].cells.count(b)) {
            EXPECT_EQ(read[0].cells[b], read[1].cells[b]) << cells[i];
        }
    }
    EXPECT_EQ(read[0].cells, read[1].cells);
    EXPECT_EQ(read[0].overflows, read[1].overflows);
    EXPECT_EQ(read[0].rows, read[1].rows);
    EXPECT_EQ(read[0].result.error.code, read[1].result.error.code);
    EXPECT_EQ(read[0].result.error.code, ReadErrorCode::Damaged);  // the bad index and reference
    EXPECT_EQ(read[0].cells["B1"], "1.5");
    EXPECT_EQ(read[0].cells["B2"], "2023-03-15");
    EXPECT_EQ(read[0].cells["B9"], "xA");
    EXPECT_EQ(read[0].cells["B14"], "in\nline");
    EXPECT_EQ(read[0].cells["B19"], "中\xEF\xBF\xBD");
    // Line ends read as LF, as XML reads them; only an escaped CR stays a CR.
    EXPECT_EQ(read[0].cells["B37"], "a\nb\nc\r\nd\r\ne");
    EXPECT_EQ(read[0].cells["B38"], "x\ny\n");
    EXPECT_EQ(read[0].cells["B39"], "s\nt\nu\r\n");
    EXPECT_EQ(read[0].cells["A12999"], "id12999");
    EXPECT_EQ(read[0].cells["C12999"], "one");
    EXPECT_EQ(read[0].rows.size(), cells.size() + 12000);
}

TEST(XlsxReader, RowsReadTheSameWhereverAChunkEndsInThem) {
    // Rows the reader takes whole while they lie in one chunk, and by the element otherwise:
    // with the sheet stored, chunks end every 128 KB, so spaces before the rows move each of
    // their bytes in turn onto a chunk's end. Cells of the usual shapes, cells of other shapes,
    // a bad reference, a formula without a result, and rows numbered by their order.
    XlsxLayout layout;
    layout.sharedStrings = {"zero", "one"};
    layout.cellXfNumFmtIds = {0, 14};
    const std::string probe =
        "<row r=\"2\" spans=\"1:12\" x14ac:dyDescent=\"0.25\">"
        "<c r=\"A2\" t=\"inlineStr\"><is><t>ID0001234</t></is></c><c r=\"B2\" t=\"s\"><v>1</v></c>"
        "<c r=\"C2\"><v>123456.25</v></c><c r=\"D2\" s=\"1\"><v>45000</v></c>"
        "<c r=\"E2\"><f>A1</f></c><c r=\"F2\" t=\"str\"><f>A1</f><v>x_x0041_y</v></c>"
        "<c r=\"G2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> \xE4\xB8\xAD </t></is></c>"
        "<c r=\"H2\"><v> 7 </v></c><c r=\"I2\" t=\"b\"><v>1</v></c>"
        "<c r=\"J2\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c><c r=\"ZZZZ2\"><v>1</v></c>"
        "<c r=\"K2\"/><c r=\"L2\"><v>1.50</v></c></row>"
        "<row><c><v>5</v></c><c t=\"inlineStr\"><is><t>no ref</t></is></c></row>"
        "<row r=\"9\"/><row><c r=\"A10\"><v>6</v></c></row>";
    auto read = [&](std::size_t spaces) {
        layout.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                                   std::string(spaces, ' ') + probe}};
        std::vector<ZipEntry> parts = Unzip(BuildXlsx(layout));
        for (auto& p : parts) p.deflate = p.name != "xl/worksheets/sheet1.xml";
        Book book = ReadBook(testing::ZipArchive(parts));
        EXPECT_EQ(book.sheets.size(), 1u);
        return book.sheets.empty() ? Sheet{} : book.sheets[0];
    };
    const Sheet whole = read(0);
    EXPECT_EQ(whole.rows, (std::vector<std::uint32_t>{1, 2, 3, 10}));
    EXPECT_EQ(whole.cells.at("A2"), "ID0001234");
    EXPECT_EQ(whole.cells.at("D2"), "2023-03-15");
    EXPECT_EQ(whole.cells.at("F2"), "xAy");
    EXPECT_EQ(whole.cells.at("B3"), "no ref");
    EXPECT_EQ(whole.cells.at("L2"), "1.5");
    EXPECT_EQ(whole.result.error.code, ReadErrorCode::Damaged);
    EXPECT_EQ(whole.result.extent.rows, 10u);
    EXPECT_EQ(whole.result.emptyFormulas.firstColumn, 5u);

    // Where the probe starts in the sheet part when no spaces come before it.
    std::size_t start;
    {
        layout.sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" + probe}};
        std::vector<ZipEntry> parts = Unzip(BuildXlsx(layout));
        const std::string& xml = Part(parts, "xl/worksheets/sheet1.xml");
        start = xml.find(probe);
        ASSERT_NE(start, std::string::npos);
    }
    constexpr std::size_t kChunk = 128 * 1024;
    for (std::size_t cut = 0; cut <= probe.size(); ++cut) {
        const Sheet s = read(kChunk - start - cut);
        EXPECT_EQ(s.cells, whole.cells) << "cut " << cut;
        EXPECT_EQ(s.rows, whole.rows) << "cut " << cut;
        EXPECT_EQ(s.result.error.code, whole.result.error.code) << "cut " << cut;
        EXPECT_EQ(s.result.extent.rows, whole.result.extent.rows) << "cut " << cut;
        EXPECT_EQ(s.result.extent.columns, whole.result.extent.columns) << "cut " << cut;
        EXPECT_EQ(s.result.emptyFormulas.firstRow, whole.result.emptyFormulas.firstRow);
        EXPECT_EQ(s.result.emptyFormulas.lastColumn, whole.result.emptyFormulas.lastColumn);
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(XlsxReader, SharedStringsJoinRunsAndSkipPhonetics) {
    XlsxLayout layout;
    layout.sheets.push_back(
        {"S",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
         "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>"});
    auto entries = Unzip(BuildXlsx(layout));
    Part(entries, "xl/sharedStrings.xml") =
        "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "uniqueCount=\"4000000000\">"
        "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>东</x:t></x:r><x:r><x:t>京</x:t></x:r>"
        "<x:rPh sb=\"0\" eb=\"2\"><x:t>とうきょう</x:t></x:rPh><x:phoneticPr fontId=\"1\"/></x:si>"
        "<x:si><x:t/></x:si><x:si><x:t>&#x41;&amp;<![CDATA[<b>]]></x:t></x:si>"
        "<x:si><x:t>x</x:t><x:t>y</x:t></x:si></x:sst>";
    Book book = ReadBook(testing::ZipArchive(entries));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].cells,
              (std::map<std::string, std::string>{{"A1", "东京"}, {"C1", "A&<b>"}, {"D1", "xy"}}));
}

// ---- damaged input ----------------------------------------------------------------------

TEST(XlsxReader, DamagedInputGivesTypedErrorsOrPartialResults) {
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
    const std::string valid = OneSheet(rows);
    struct Case {
        std::string what;
        std::string bytes;
        ReadErrorCode openError;
        ReadErrorCode readError;
        std::map<std::string, std::string> cells;  // what must still be delivered
    };
    std::vector<Case> cases;
    auto edit = [&](const std::string& what, auto change, ReadErrorCode open, ReadErrorCode read,
                    std::map<std::string, std::string> cells = {}) {
        auto entries = Unzip(valid);
        change(entries);
        cases.push_back({what, testing::ZipArchive(entries), open, read, std::move(cells)});
    };
    using E = ReadErrorCode;
    const std::map<std::string, std::string> both = {{"A1", "1"}, {"A2", "2"}};
    const std::map<std::string, std::string> first = {{"A1", "1"}};

    cases.push_back({"valid", valid, E::None, E::None, both});
    cases.push_back({"not a zip", "hello, this is plain text", E::NotWorkbook, E::None, {}});
    cases.push_back({"empty", "", E::NotWorkbook, E::None, {}});
    cases.push_back({"truncated zip", valid.substr(0, valid.size() / 2), E::Damaged, E::None, {}});
    cases.push_back({"zip of something else",
                     testing::ZipArchive({{"readme.txt", "hi"}}),
                     E::NotWorkbook,
                     E::None,
                     {}});
    cases.push_back({"password protected",
                     testing::ZipArchive({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}),
                     E::Encrypted,
                     E::None,
                     {}});
    std::string lockedWorkbook = valid;
    lockedWorkbook[DirectoryRecord(lockedWorkbook, "xl/workbook.xml") + 8] |= 1;
    cases.push_back({"encrypted workbook entry", lockedWorkbook, E::Encrypted, E::None, {}});
    edit(
        "only an external sheet",
        [](auto& e) {
            std::string& rels = Part(e, "xl/_rels/workbook.xml.rels");
            rels.replace(rels.find("/>"), 0, " TargetMode=\"External\"");
        },
        E::NoWorksheet, E::None);
    edit(
        "no sheets element", [](auto& e) { Part(e, "xl/workbook.xml") = "<workbook/>"; },
        E::NoWorksheet, E::None);
    edit(
        "workbook not XML", [](auto& e) { Part(e, "xl/workbook.xml") = "PK garbage"; }, E::Damaged,
        E::None);
    edit(
        "no package rels", [](auto& e) { RemovePart(e, "_rels/.rels"); }, E::None, E::None, both);
    edit(
        "sheet part missing", [](auto& e) { RemovePart(e, "xl/worksheets/sheet1.xml"); }, E::None,
        E::Damaged);
    edit(
        "sheet part not XML",
        [](auto& e) { Part(e, "xl/worksheets/sheet1.xml") = "this is not xml \x01\x02"; }, E::None,
        E::Damaged);
    edit(
        "sheet part empty", [](auto& e) { Part(e, "xl/worksheets/sheet1.xml") = ""; }, E::None,
        E::Damaged);
    edit(
        "sheet XML cut off",
        [&](auto& e) {
            Part(e, "xl/worksheets/sheet1.xml") =
                "<worksheet><sheetData>" + rows.substr(0, rows.size() - 20);
        },
        E::None, E::Damaged, first);
    edit(
        "sheet XML broken after a row",
        [&](auto& e) {
            Part(e, "xl/worksheets/sheet1.xml") =
                "<worksheet><sheetData>" + rows.substr(0, 39) + "<<<</sheetData></worksheet>";
        },
        E::None, E::Damaged, first);
    edit(
        "shared string index past the table",
        [](auto& e) {
            Part(e, "xl/worksheets/sheet1.xml") =
                "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" "
                "t=\"s\"><v>7</v></c>"
                "<c r=\"C1\" t=\"s\"><v>99999999999999</v></c></row></sheetData></worksheet>";
        },
        E::None, E::Damaged, first);
    edit("shared strings not XML",
         [](auto& e) {
             Part(e, "xl/sharedStrings.xml") = "<sst><si><t>ok</t></si><si><t>cut";
             Part(e, "xl/worksheets/sheet1.xml") =
                 "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                 "t=\"s\"><v>1</v></c>"
                 "</row></sheetData></worksheet>";
         },
         E::None, E::Damaged, {{"A1", "ok"}});
    edit(
        "styles not XML", [](auto& e) { Part(e, "xl/styles.xml") = "garbage"; }, E::None, E::None,
        both);
    edit("absurd positions",
         [](auto& e) {
             Part(e, "xl/worksheets/sheet1.xml") =
                 "<worksheet><sheetData><row r=\"99999999\"><c><v>9</v></c></row><row "
                 "r=\"x\"><c><v>9</v></c></row>"
                 "<row r=\"1\"><c r=\"XFE1\"><v>9</v></c><c r=\"ZZZZ1\"><v>9</v></c><c "
                 "r=\"12\"><v>9</v></c>"
                 "<c r=\"A1\"><v>1</v></c><c r=\"XFD1\" s=\"4294967295\"><v>x</v></c></row>"
                 "<row r=\"1048576\"><c r=\"B1048576\"><v>2</v></c></row></sheetData></worksheet>";
         },
         E::None, E::Damaged, {{"A1", "1"}, {"XFD1", "x"}, {"B1048576", "2"}});
    edit(
        "sheet rel missing",
        [](auto& e) {
            std::string& rels = Part(e, "xl/_rels/workbook.xml.rels");
            rels.replace(rels.find("Id=\"rId1\""), 9, "Id=\"rIdX\"");
        },
        E::None, E::Damaged);

    // The sheet entry states a size far below what it inflates to.
    std::string bomb = OneSheet(rows + std::string(3'000'000, ' '));
    Put32At(bomb, DirectoryRecord(bomb, "xl/worksheets/sheet1.xml") + 24, 200);
    cases.push_back({"inflates beyond stated size", bomb, E::None, E::Damaged, {}});

    std::string bitrot = OneSheet(rows + std::string(20000, ' ') + rows);
    std::size_t at = DirectoryRecord(bitrot, "xl/worksheets/sheet1.xml");
    std::uint32_t offset = static_cast<unsigned char>(bitrot[at + 42]) |
                           (static_cast<unsigned char>(bitrot[at + 43]) << 8);
    for (std::size_t i = offset + 80; i < offset + 90; ++i)
        bitrot[i] = static_cast<char>(~bitrot[i]);
    cases.push_back({"bit rot in the sheet data", bitrot, E::None, E::Damaged, {}});

    std::string count = valid;  // the stated entry count is no allocation size
    count[count.size() - 12] = count[count.size() - 11] = count[count.size() - 14] =
        count[count.size() - 13] = static_cast<char>(0xFF);
    cases.push_back({"absurd entry count", count, E::None, E::None, both});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Book book = ReadBook(c.bytes);
        EXPECT_EQ(book.opened.error.code, c.openError) << book.opened.error.context;
        if (c.openError != E::None) {
            EXPECT_FALSE(book.opened.reader);
            EXPECT_FALSE(book.opened.error.context.empty());
            continue;
        }
        ASSERT_EQ(book.sheets.size(), 1u);
        const Sheet& s = book.sheets[0];
        EXPECT_EQ(s.result.error.code, c.readError) << s.result.error.context;
        if (c.readError != E::None) {
            EXPECT_FALSE(s.result.error.context.empty());
        }
        for (const auto& [address, text] : c.cells)
            EXPECT_EQ(s.cells.count(address) ? s.cells.at(address) : "<none>", text) << address;
    }
}

TEST(XlsxReader, SurvivesEveryTruncationAndByteFlip) {
    XlsxLayout layout;
    layout.sharedStrings = {"alpha", "beta"};
    layout.cellXfNumFmtIds = {0, 14};
    layout.sheets.push_back(
        {"S",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c></row>"
         "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c "
         "t=\"inlineStr\"><is><t>x</t></is></c></row>"});
    const std::string valid = BuildXlsx(layout);
    for (std::size_t n = 0; n < valid.size(); n += 7) ReadBook(valid.substr(0, n));
    for (std::size_t i = 0; i < valid.size(); i += 3) {
        std::string bytes = valid;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        ReadBook(bytes);
    }
    SUCCEED();
}

TEST(XlsxReader, OpensFilesFromDisk) {
    std::string dir = testing::MakeTempDir();
    testing::WriteBytes(dir + "/book.xlsx",
                        OneSheet("<row r=\"2\"><c r=\"C2\"><v>5</v></c></row>"));
    auto opened = OpenWorkbookFile(dir + "/book.xlsx");
    ASSERT_TRUE(opened.reader) << opened.error.context;
    Sheet sheet;
    CollectSink sink(sheet);
    auto result = opened.reader->ReadSheet(0, sink);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(sheet.cells, (std::map<std::string, std::string>{{"C2", "5"}}));
    EXPECT_EQ(result.extent.rows, 2u);
    EXPECT_EQ(result.extent.columns, 3u);
    EXPECT_EQ(opened.reader->ReadSheet(5, sink).error.code, ReadErrorCode::NotFound);
}

}  // namespace
}  // namespace tavolix
