// The LibreOffice back end against a real office: fixtures are written as flat ODF by the test
// and turned into .xlsx/.xls by soffice itself.
#include "support/office.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include "platform/office/libreoffice_backend.h"
#include "platform/office/office_process.h"
#include "platform/office/shown_csv.h"
#include "platform/workbook_reader.h"
#include "support/cfb_builder.h"
#include "support/xlsx_builder.h"

extern char** environ;

// The UNO runtime keeps its type descriptions in cycles it never frees, and its headers' type
// singletons leave a copy behind when two threads first use a type at once.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libuno_cppu.so\nleak:libuno_sal.so\nleak:StaticWithInit\n";
}

namespace tavolix {
namespace {

namespace fs = std::filesystem;
using testing::PatientOfficeOptions;
using testing::ProcessesWith;
using testing::WriteBytes;

// ---- fixtures

std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

using testing::XmlEscape;

const std::string kLongText = "长文本" + Repeat("x", 3000) + "终";

std::string StringCell(const std::string& text, const std::string& style = "") {
    std::string cell = "<table:table-cell";
    if (!style.empty()) cell += " table:style-name=\"" + style + "\"";
    cell += " office:value-type=\"string\">";
    std::size_t start = 0;
    for (;;) {  // one paragraph per line
        const auto end = text.find('\n', start);
        cell += "<text:p>" + XmlEscape(text.substr(start, end - start)) + "</text:p>";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return cell + "</table:table-cell>";
}

std::string NumberCell(const std::string& value, const std::string& style = "") {
    return "<table:table-cell" + (style.empty() ? "" : " table:style-name=\"" + style + "\"") +
           " office:value-type=\"float\" office:value=\"" + value + "\"/>";
}

std::string FormulaCell(const std::string& formula) {
    return "<table:table-cell table:formula=\"of:" + XmlEscape(formula) + "\"/>";
}

std::string Row(const std::string& cells, int leadingEmpty = 0, const std::string& attrs = "") {
    std::string row = "<table:table-row" + attrs + ">";
    if (leadingEmpty > 0) {
        row += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(leadingEmpty) +
               "\"/>";
    }
    return row + cells + "</table:table-row>";
}

std::string Fods(const std::string& tables, const std::string& extraStyles = "",
                 const std::string& scripts = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" xmlns:ooo="http://openoffice.org/2004/office" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
)" + scripts +
           "<office:automatic-styles>" + extraStyles +
           "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
           "</office:spreadsheet></office:body></office:document>\n";
}

// Number formats of every kind the display depends on.
const char* const kStyles = R"(
<number:number-style style:name="N1"><number:number number:decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:date-style style:name="N2"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
<number:percentage-style style:name="N3"><number:number number:decimal-places="2" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
<number:time-style style:name="N4"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
<number:text-style style:name="N5"><number:text-content/><number:text> kg</number:text></number:text-style>
<number:number-style style:name="N6"><number:scientific-number number:decimal-places="2" number:min-integer-digits="1" number:min-exponent-digits="2"/></number:number-style>
<number:number-style style:name="N7"><number:number number:decimal-places="0" number:min-integer-digits="1"/><number:text> pcs</number:text></number:number-style>
<number:date-style style:name="N8"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
<number:number-style style:name="N9"><number:fraction number:min-integer-digits="0" number:min-numerator-digits="1" number:min-denominator-digits="1"/></number:number-style>
<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>
<style:style style:name="ce4" style:family="table-cell" style:data-style-name="N4"/>
<style:style style:name="ce5" style:family="table-cell" style:data-style-name="N5"/>
<style:style style:name="ce6" style:family="table-cell" style:data-style-name="N6"/>
<style:style style:name="ce7" style:family="table-cell" style:data-style-name="N7"/>
<style:style style:name="ce8" style:family="table-cell" style:data-style-name="N8"/>
<style:style style:name="ce9" style:family="table-cell" style:data-style-name="N9"/>
<style:style style:name="ta1" style:family="table"><style:table-properties table:display="false"/></style:style>
)";

constexpr int kSheets = 6;
constexpr int kBigRows = 2000;
constexpr int kBigColumns = 10;

// 数据 (used area C5:I8, every kind of display), Hidden (hidden and filtered rows and a hidden
// column), Secret (a hidden sheet), Second, Empty and Big.
std::string BookFods() {
    std::string data = "<table:table table:name=\"数据\">";
    data +=
        "<table:table-row table:number-rows-repeated=\"4\"><table:table-cell/></table:table-row>";
    data += Row(StringCell("Hello") + NumberCell("1234.5", "ce1") +
                    "<table:table-cell table:style-name=\"ce2\" office:value-type=\"date\" "
                    "office:date-value=\"2024-03-15\"/>" +
                    FormulaCell("=[.D5]*2") + FormulaCell("=1/0") + StringCell("中文测试") +
                    StringCell(kLongText),
                2);
    data +=
        Row(FormulaCell("=1/3") +
                "<table:table-cell table:style-name=\"ce3\" office:value-type=\"percentage\" "
                "office:value=\"0.125\"/>"
                "<table:table-cell table:style-name=\"ce4\" office:value-type=\"time\" "
                "office:time-value=\"PT12H00M00S\"/>" +
                FormulaCell("=\"a\"&\"b\"") + FormulaCell("=NA()") +
                "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>" +
                StringCell("line1\nline2"),
            2);
    data += Row(StringCell("12", "ce5") + NumberCell("1E+20") + NumberCell("-0.000001") +
                    FormulaCell("=SQRT(-1)") + StringCell("He said \"hi\", ok") +
                    StringCell("  padded  ") + NumberCell("123456.789", "ce6"),
                2);
    data += Row(FormulaCell("=\"\"") +
                    "<table:table-cell table:style-name=\"ce8\" office:value-type=\"date\" "
                    "office:date-value=\"2023-12-31T23:59:00\"/>" +
                    NumberCell("0.75", "ce9") + NumberCell("42", "ce7") +
                    FormulaCell("=INDIRECT(\"XX0\")") + "<table:table-cell/>" +
                    NumberCell("3.14159265358979"),
                2);
    data += "</table:table>";

    std::string hidden =
        "<table:table table:name=\"Hidden\"><table:table-column/>"
        "<table:table-column table:visibility=\"collapse\"/><table:table-column/>";
    const char* visibility[] = {"", " table:visibility=\"collapse\"",
                                " table:visibility=\"filter\"", ""};
    for (int r = 0; r < 4; ++r) {
        std::string cells;
        for (char c : std::string("abc")) cells += StringCell("r" + std::to_string(r + 1) + c);
        hidden += Row(cells, 0, visibility[r]);
    }
    hidden += "</table:table>";

    std::string big = "<table:table table:name=\"Big\">";
    for (int r = 0; r < kBigRows; ++r) {
        std::string cells;
        for (int c = 0; c < kBigColumns; ++c) {
            if (c % 2 == 0) {
                cells += StringCell("t" + std::to_string(r) + "_" + std::to_string(c));
            } else {
                cells += NumberCell(std::to_string(r * 1.25 + c), c == 3 ? "ce1" : "");
            }
        }
        big += Row(cells);
    }
    big += "</table:table>";

    const std::string secret = "<table:table table:name=\"Secret\" table:style-name=\"ta1\">" +
                               Row("<table:table-cell/>") + Row(StringCell("secret text"), 1) +
                               "</table:table>";
    return Fods(data + hidden + secret + "<table:table table:name=\"Second\">" +
                    Row(StringCell("second")) + "</table:table><table:table table:name=\"Empty\">" +
                    Row("<table:table-cell/>") + "</table:table>" + big,
                kStyles);
}

// A workbook whose load event would write `marker` if its macro ever ran.
std::string MacroFods(const std::string& marker) {
    const std::string scripts =
        R"(<office:scripts><office:script script:language="ooo:Basic"><ooo:libraries><ooo:library-embedded ooo:name="Standard"><ooo:module ooo:name="Module1"><ooo:source-code>Sub Main
  Dim n As Integer
  n = FreeFile
  Open ")" +
        marker + R"(" For Output As #n
  Print #n, "ran"
  Close #n
End Sub
Function TOUCHED()
  Main
  TOUCHED = 1
End Function
</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries></office:script>
<office:event-listeners><script:event-listener script:language="ooo:script" script:event-name="dom:load" xlink:href="vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=document" xlink:type="simple"/></office:event-listeners></office:scripts>
)";
    return Fods("<table:table table:name=\"Macro\">" + Row(StringCell("has macro")) +
                    Row(FormulaCell("=TOUCHED()")) + "</table:table>",
                "", scripts);
}

// A sheet with a picture linked to `url`, which the office would fetch on loading.
std::string LinkedPictureFods(const std::string& url) {
    return Fods(
        "<table:table table:name=\"Linked\"><table:shapes><draw:frame "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "svg:width=\"2cm\" svg:height=\"2cm\" svg:x=\"3cm\" svg:y=\"3cm\"><draw:image "
        "xlink:href=\"" +
        url +
        "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>"
        "</table:shapes>" +
        Row(StringCell("linked")) + "</table:table>");
}

// A local port that counts the connections made to it.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }
    int Connections() {
        int n = 0;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A text document: the office opens it, but not as a workbook.
std::string WriterFodt() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text><text:p>a letter</text:p></office:text></office:body></office:document>
)";
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// An .ods whose content is encrypted with a password nobody gives.
std::string EncryptedOds() {
    const std::string manifest =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
<manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml" manifest:size="4000">
<manifest:encryption-data manifest:checksum-type="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k" manifest:checksum=")" +
        Base64(RandomBytes(32, 1)) +
        R"(">
<manifest:algorithm manifest:algorithm-name="http://www.w3.org/2001/04/xmlenc#aes256-cbc" manifest:initialisation-vector=")" +
        Base64(RandomBytes(16, 2)) +
        R"("/>
<manifest:start-key-generation manifest:start-key-generation-name="http://www.w3.org/2000/09/xmldsig#sha256" manifest:key-size="32"/>
<manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:key-size="32" manifest:iteration-count="100000" manifest:salt=")" +
        Base64(RandomBytes(16, 3)) + R"("/>
</manifest:encryption-data></manifest:file-entry></manifest:manifest>
)";
    return testing::ZipArchive({
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
        {"content.xml", RandomBytes(4000, 4), false},
        {"META-INF/manifest.xml", manifest, true},
    });
}

// An .xlsx protected by a password: the OOXML package inside a compound file.
std::string EncryptedXlsx() {
    std::string info;
    testing::PutLe16(info, 4);
    testing::PutLe16(info, 4);
    testing::PutLe32(info, 0x40);
    const auto attrs = [](unsigned seed) {
        return std::string(
                   R"(saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue=")") +
               Base64(RandomBytes(16, seed)) + "\"";
    };
    info +=
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password"><keyData )" +
        attrs(5) + R"(/><dataIntegrity encryptedHmacKey=")" + Base64(RandomBytes(64, 6)) +
        R"(" encryptedHmacValue=")" + Base64(RandomBytes(64, 7)) +
        R"("/><keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password"><p:encryptedKey spinCount="100000" )" +
        attrs(8) + R"( encryptedVerifierHashInput=")" + Base64(RandomBytes(16, 9)) +
        R"(" encryptedVerifierHashValue=")" + Base64(RandomBytes(64, 10)) +
        R"(" encryptedKeyValue=")" + Base64(RandomBytes(32, 11)) +
        R"("/></keyEncryptor></keyEncryptors></encryption>)";
    std::string package;
    testing::PutLe32(package, 5000);
    testing::PutLe32(package, 0);
    package += RandomBytes(5008, 12);
    return testing::BuildCompoundFile({{"EncryptionInfo", info}, {"EncryptedPackage", package}});
}

// An .xls whose records are RC4-encrypted with a password other than the default one.
std::string EncryptedXls() {
    testing::BiffBook book;
    std::string filepass;
    testing::PutLe16(filepass, 1);  // RC4
    testing::PutLe16(filepass, 1);
    testing::PutLe16(filepass, 1);
    filepass += RandomBytes(48, 13);  // salt, verifier, verifier hash
    book.globalsHead = testing::Record(0x002F, filepass);
    testing::BiffSheet sheet;
    sheet.name = "Secret";
    sheet.body = testing::NumberCell(0, 0, 0, 42);
    book.sheets.push_back(sheet);
    return testing::BuildXls(book);
}

// ---- workbooks whose saved results are not what a recalculation gives

constexpr const char* kOoxmlMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kOoxmlRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kOoxmlPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string XmlHead() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

std::string Relationships(const std::vector<std::pair<std::string, std::string>>& typeTargets) {
    std::string xml = XmlHead() + "<Relationships xmlns=\"" + kOoxmlPkgRel + "\">";
    for (std::size_t i = 0; i < typeTargets.size(); ++i) {
        xml += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kOoxmlRel + "/" +
               typeTargets[i].first + "\" Target=\"" + typeTargets[i].second + "\"/>";
    }
    return xml + "</Relationships>";
}

std::string InlineText(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + XmlEscape(text) + "</t></is></c>";
}

// Formulas with saved results a recalculation would change, and a pivot table whose saved
// caption ("Grand Total") is not the one Calc writes when it rebuilds the table.
std::string SavedResultsXlsx() {
    const std::string worksheet = XmlHead() + "<worksheet xmlns=\"" + kOoxmlMain + "\" xmlns:r=\"" +
                                  kOoxmlRel + "\"><sheetData>";
    const std::string formulas =
        worksheet +
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"Hello \"&amp;B1</f><v>Hello john</v></c>" +
        InlineText("B1", "jim") +
        "</row><row r=\"2\"><c r=\"A2\"><f>1+1</f><v>5</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"e\"><f>B1&amp;\"\"</f><v>#VALUE!</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"str\"><f>INDIRECT(\"B1\")</f><v>K3</v></c></row>"
        "</sheetData></worksheet>";
    // D1 holds the saved caption as a text of its own, for the .xls made from this workbook.
    const std::string data = worksheet + "<row r=\"1\">" + InlineText("A1", "Name") +
                             InlineText("B1", "Qty") + InlineText("D1", "Grand Total") +
                             "</row><row r=\"2\">" + InlineText("A2", "a") +
                             "<c r=\"B2\"><v>1</v></c></row><row r=\"3\">" + InlineText("A3", "b") +
                             "<c r=\"B3\"><v>2</v></c></row></sheetData></worksheet>";
    const std::string pivot =
        worksheet + "<row r=\"1\">" + InlineText("A1", "Row Labels") +
        InlineText("B1", "Sum of Qty") + "</row><row r=\"2\">" + InlineText("A2", "a") +
        "<c r=\"B2\"><v>1</v></c></row><row r=\"3\">" + InlineText("A3", "b") +
        "<c r=\"B3\"><v>2</v></c></row><row r=\"4\">" + InlineText("A4", "Grand Total") +
        "<c r=\"B4\"><v>3</v></c></row></sheetData></worksheet>";
    const std::string cache =
        XmlHead() + "<pivotCacheDefinition xmlns=\"" + kOoxmlMain + "\" xmlns:r=\"" + kOoxmlRel +
        "\" refreshedVersion=\"6\" createdVersion=\"6\" minRefreshableVersion=\"3\" "
        "recordCount=\"2\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:B3\" "
        "sheet=\"Data\"/></cacheSource><cacheFields count=\"2\"><cacheField name=\"Name\" "
        "numFmtId=\"0\"><sharedItems count=\"2\"><s v=\"a\"/><s v=\"b\"/></sharedItems>"
        "</cacheField><cacheField name=\"Qty\" numFmtId=\"0\"><sharedItems "
        "containsSemiMixedTypes=\"0\" containsString=\"0\" containsNumber=\"1\" "
        "containsInteger=\"1\" minValue=\"1\" maxValue=\"2\"/></cacheField></cacheFields>"
        "</pivotCacheDefinition>";
    const std::string table =
        XmlHead() + "<pivotTableDefinition xmlns=\"" + kOoxmlMain +
        "\" name=\"PivotTable1\" cacheId=\"5\" dataCaption=\"Values\" updatedVersion=\"6\" "
        "minRefreshableVersion=\"3\" createdVersion=\"6\" useAutoFormatting=\"1\" "
        "itemPrintTitles=\"1\" indent=\"0\" outline=\"1\" outlineData=\"1\">"
        "<location ref=\"A1:B4\" firstHeaderRow=\"1\" firstDataRow=\"1\" firstDataCol=\"1\"/>"
        "<pivotFields count=\"2\"><pivotField axis=\"axisRow\" showAll=\"0\"><items count=\"3\">"
        "<item x=\"0\"/><item x=\"1\"/><item t=\"default\"/></items></pivotField>"
        "<pivotField dataField=\"1\" showAll=\"0\"/></pivotFields>"
        "<rowFields count=\"1\"><field x=\"0\"/></rowFields><rowItems count=\"3\"><i><x/></i>"
        "<i><x v=\"1\"/></i><i t=\"grand\"><x/></i></rowItems><colItems count=\"1\"><i/>"
        "</colItems><dataFields count=\"1\"><dataField name=\"Sum of Qty\" fld=\"1\" "
        "baseField=\"0\" baseItem=\"0\"/></dataFields></pivotTableDefinition>";
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    std::string types = XmlHead() +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                        "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                        "vnd.openxmlformats-package.relationships+xml\"/><Default "
                        "Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                        ct + "sheet.main+xml\"/>";
    for (int i = 1; i <= 3; ++i) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
                 ".xml\" ContentType=\"" + ct + "worksheet+xml\"/>";
    }
    types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct +
             "styles+xml\"/><Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" "
             "ContentType=\"" +
             ct +
             "pivotCacheDefinition+xml\"/><Override PartName=\"/xl/pivotTables/pivotTable1.xml\" "
             "ContentType=\"" +
             ct +
             "pivotTable+xml\"/><Override PartName=\"/docProps/app.xml\" "
             "ContentType=\"application/"
             "vnd.openxmlformats-officedocument.extended-properties+xml\"/></Types>";
    const std::string workbook =
        XmlHead() + "<workbook xmlns=\"" + kOoxmlMain + "\" xmlns:r=\"" + kOoxmlRel +
        "\"><sheets><sheet name=\"Formulas\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Data\" "
        "sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Pivot\" sheetId=\"3\" r:id=\"rId3\"/>"
        "</sheets><calcPr calcId=\"191029\"/><pivotCaches><pivotCache cacheId=\"5\" "
        "r:id=\"rId4\"/></pivotCaches></workbook>";
    const std::string styles =
        XmlHead() + "<styleSheet xmlns=\"" + kOoxmlMain +
        "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
        "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
        "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf "
        "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "</styleSheet>";
    return testing::ZipArchive({
        {"[Content_Types].xml", types},
        {"_rels/.rels", Relationships({{"officeDocument", "xl/workbook.xml"},
                                       {"extended-properties", "docProps/app.xml"}})},
        {"docProps/app.xml",
         XmlHead() +
             "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
             "extended-properties\"><Application>Microsoft Excel</Application></Properties>"},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels",
         Relationships({{"worksheet", "worksheets/sheet1.xml"},
                        {"worksheet", "worksheets/sheet2.xml"},
                        {"worksheet", "worksheets/sheet3.xml"},
                        {"pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"},
                        {"styles", "styles.xml"}})},
        {"xl/styles.xml", styles},
        {"xl/worksheets/sheet1.xml", formulas},
        {"xl/worksheets/sheet2.xml", data},
        {"xl/worksheets/sheet3.xml", pivot},
        {"xl/worksheets/_rels/sheet3.xml.rels",
         Relationships({{"pivotTable", "../pivotTables/pivotTable1.xml"}})},
        {"xl/pivotTables/pivotTable1.xml", table},
        {"xl/pivotTables/_rels/pivotTable1.xml.rels",
         Relationships({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}})},
        {"xl/pivotCache/pivotCacheDefinition1.xml", cache},
    });
}

// A BIFF8 FORMULA record: `value` is the 8-byte saved result, `tokens` the parsed formula.
std::string FormulaRecord(unsigned row, unsigned col, const std::string& value,
                          const std::string& tokens, unsigned flags = 0) {
    std::string p;
    testing::PutLe16(p, row);
    testing::PutLe16(p, col);
    testing::PutLe16(p, 0);
    p += value;
    testing::PutLe16(p, flags);
    testing::PutLe32(p, 0);
    testing::PutLe16(p, static_cast<unsigned>(tokens.size()));
    return testing::Record(0x0006, p + tokens);
}

// The saved result of a formula that gives text (a STRING record follows) or an error.
std::string TextResult() { return std::string("\0\0\0\0\0\0\xFF\xFF", 8); }
std::string ErrorResult(char code) {
    return std::string("\x02\0", 2) + code + std::string("\0\0\0\xFF\xFF", 5);
}

std::string StrToken(const std::string& text) {
    std::string t = "\x17";
    t += static_cast<char>(text.size());
    t += '\0';
    return t + text;
}

// B1 as a relative reference of value class.
std::string RefB1() { return std::string("\x44\x00\x00\x01\xC0", 5); }

// The first sheet of SavedResultsXlsx as Excel 97-2003 stores it.
std::string SavedResultsXls() {
    std::string five;
    testing::PutDouble(five, 5);
    const std::string body =
        testing::Dimensions(0, 4, 0, 2) +
        FormulaRecord(0, 0, TextResult(), StrToken("Hello ") + RefB1() + "\x08") +
        testing::StringRecord("Hello john") + testing::LabelCell(0, 1, 0, "jim") +
        FormulaRecord(1, 0, five, std::string("\x1E\x01\x00\x1E\x01\x00\x03", 7)) +
        FormulaRecord(2, 0, ErrorResult(0x0F), RefB1() + StrToken("") + "\x08") +
        // INDIRECT is volatile: Excel marks the formula and the record so.
        FormulaRecord(3, 0, TextResult(),
                      std::string("\x19\x01\x00\x00", 4) + StrToken("B1") +
                          std::string("\x62\x01\x94\x00", 4),
                      1) +
        testing::StringRecord("K3");
    testing::BiffBook book;
    book.sheets.push_back({"Formulas", 0, 0, body});
    return testing::BuildXls(book);
}

// What Calc shows of the saved results above: the saved text where Calc keeps it, else what it
// computes or rebuilds instead, as the README tells.
struct SavedCase {
    const char* file;
    int sheet;
    const char* cell;
    const char* saved;
    const char* shown;
};
const SavedCase kSavedCases[] = {
    {"saved.xlsx", 1, "A1", "Hello john", "Hello john"},
    {"saved.xlsx", 1, "A2", "5", "5"},
    // A saved error and a volatile function are computed again.
    {"saved.xlsx", 1, "A3", "#VALUE!", "jim"},
    {"saved.xlsx", 1, "A4", "K3", "jim"},
    // The pivot table is built again, with Calc's captions.
    {"saved.xlsx", 3, "A1", "Row Labels", "Name"},
    {"saved.xlsx", 3, "A4", "Grand Total", "Total Result"},
    {"saved.xlsx", 3, "B4", "3", "3"},
    // Every formula of an Excel 97-2003 workbook is computed again.
    {"saved.xls", 1, "A1", "Hello john", "Hello jim"},
    {"saved.xls", 1, "A2", "5", "2"},
    {"saved.xls", 1, "A3", "#VALUE!", "jim"},
    {"saved.xls", 1, "A4", "K3", "jim"},
    {"saved.et", 1, "A2", "5", "2"},
    // Its pivot tables are not rebuilt.
    {"pivot.xls", 3, "A4", "Grand Total", "Grand Total"},
    {"pivot.et", 3, "A4", "Grand Total", "Grand Total"},
};

// A cell's text as the program's own workbook reader gives it.
std::string ReaderText(const std::string& path, std::size_t sheet, std::uint32_t column,
                       std::uint32_t row) {
    struct Sink : RowSink {
        std::uint32_t row = 0, column = 0;
        std::string text;
        void OnRow(std::uint32_t r, std::span<const CellValue> cells) override {
            for (const auto& c : cells) {
                if (r == row && c.column == column) text = std::string(c.text);
            }
        }
    } sink;
    sink.row = row;
    sink.column = column;
    auto opened = OpenWorkbookFile(path);
    if (!opened.reader || sheet < 1 || sheet > opened.reader->SheetNames().size()) return {};
    opened.reader->ReadSheet(sheet - 1, sink);
    return sink.text;
}

// Calc writes the pivot table of SavedResultsXlsx into an .xls with its own caption; this puts
// back "Grand Total" (a text the workbook holds elsewhere) as Excel would have saved it, by
// pointing the caption cell at that text. Empty when the cell is not found.
std::string WithSavedPivotCaption(const std::string& xls, const std::string& scratch) {
    // A LABELSST record at A4 (row 3, column 0).
    const std::string head("\xFD\x00\x0A\x00\x03\x00\x00\x00", 8);
    for (auto at = xls.find(head); at != std::string::npos; at = xls.find(head, at + 1)) {
        for (std::uint32_t index = 0; index < 64; ++index) {
            std::string patched = xls;
            std::string bytes;
            testing::PutLe32(bytes, index);
            patched.replace(at + 10, 4, bytes);
            WriteBytes(scratch, patched);
            if (ReaderText(scratch, 3, 1, 4) == "Grand Total") return patched;
        }
    }
    return {};
}

// ---- processes

// What pgrep -f finds for the pattern (the brackets keep pgrep's own shell out of the match).
int PgrepCount(const std::string& name) {
    const std::string command = "pgrep -f '[" + name.substr(0, 1) + "]" + name.substr(1) + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int count = 0;
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) ++count;
    ::pclose(pipe);
    return count;
}

int RunAndWait(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = extraEnv;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A crash or a sanitizer report must not leave the offices of this run behind.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

std::atomic<pid_t> gXvfb{0};

void EndOfficesNow() {
    KillLibreOfficeProcessesNow();
    if (const pid_t xvfb = gXvfb.load(); xvfb > 0) ::kill(xvfb, SIGKILL);
}

void EndOfficesOnCrash() {
    struct sigaction action {};
    action.sa_handler = [](int sig) {
        EndOfficesNow();
        ::raise(sig);
    };
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGABRT, SIGTERM, SIGINT}) ::sigaction(sig, &action, nullptr);
    if (__sanitizer_set_death_callback != nullptr) {
        // The sanitizers report faults themselves, and call this before they end the program.
        __sanitizer_set_death_callback(EndOfficesNow);
    } else {
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &action, nullptr);
    }
}

// ---- environment: soffice, a display, the converted fixtures

class OfficeEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The helper child only needs the office, not the fixtures.
        if (std::getenv("TAVOLIX_ABANDON_PROFILE") != nullptr) return;
        root = testing::MakeTempDir();
        // Profiles of the offices in these tests stay in the temp folder, under one name for
        // every run: a run that was killed leaves its office on a profile the next run cleans.
        const auto cache =
            fs::temp_directory_path() / ("tavolix-office-test-cache-" + std::to_string(::getuid()));
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        EndOfficesOnCrash();
        std::string error;
        available = office::FindOffice("", install, error);
        if (!available) {
            why = error;
            return;
        }
        StartDisplay();
        available = MakeBooks();
    }

    // Converting takes two office runs, and ctest starts this program once per test, so the
    // books are kept in the temp folder under a name that changes with their content.
    bool MakeBooks() {
        const std::string fods = BookFods();
        const std::string savedXlsx = SavedResultsXlsx();
        char key[32];
        std::snprintf(key, sizeof key, "%016zx",
                      std::hash<std::string>{}(fods + savedXlsx + install.soffice));
        books = (fs::temp_directory_path() / ("tavolix-office-books-" + std::string(key))).string();
        if (fs::exists(books + "/pivot.et")) return true;
        const std::string work = root + "/books";
        WriteBytes(work + "/book.fods", fods);
        WriteBytes(work + "/pivot.xlsx", savedXlsx);
        // One soffice run per target format; a profile of its own keeps it apart from ours.
        for (const char* format : {"xlsx", "xls"}) {
            const std::string files =
                std::string(format) == "xls" ? "book.fods pivot.xlsx" : "book.fods";
            const std::string command =
                "cd '" + work + "' && timeout 300 '" + install.soffice +
                "' -env:UserInstallation=" + office::FileUrl(root + "/convert-profile") +
                " --headless --norestore --convert-to " + format + " --outdir '" + work + "' " +
                files + " >convert.log 2>&1";
            if (std::system(command.c_str()) != 0 || !fs::exists(work + "/book." + format)) {
                why = std::string("soffice --convert-to ") + format + " failed";
                return false;
            }
        }
        fs::remove(work + "/convert.log");
        fs::remove(work + "/pivot.xlsx");
        // An .et is a BIFF workbook under another name.
        fs::copy_file(work + "/book.xls", work + "/book.et");
        WriteBytes(work + "/saved.xlsx", savedXlsx);
        WriteBytes(work + "/saved.xls", SavedResultsXls());
        WriteBytes(work + "/saved.et", SavedResultsXls());
        std::string pivot;
        {
            std::ifstream in(work + "/pivot.xls", std::ios::binary);
            pivot.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        pivot = WithSavedPivotCaption(pivot, work + "/scratch.xls");
        fs::remove(work + "/scratch.xls");
        if (pivot.empty()) {
            why = "the pivot table of the converted pivot.xls was not found";
            return false;
        }
        WriteBytes(work + "/pivot.xls", pivot);
        WriteBytes(work + "/pivot.et", pivot);
        std::error_code ec;
        fs::rename(work, books, ec);  // fails when a parallel run got there first
        if (!fs::exists(books + "/pivot.et")) books = work;
        return true;
    }

    void TearDown() override {
        if (xvfb > 0) {
            gXvfb = 0;
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
        // Every pipe name carries this program's pid: nothing of ours may still run.
        const std::string prefix = "tavolix_" + std::to_string(::getpid()) + "_";
        EXPECT_EQ(PgrepCount(prefix), 0) << "an office outlived the tests";
        EXPECT_TRUE(ProcessesWith(prefix).empty());
    }

    void StartDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') return;
        const std::string server = "/usr/bin/Xvfb";
        if (::access(server.c_str(), X_OK) != 0) return;
        for (int n = 90; n < 110; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            std::vector<std::string> args = {server, ":" + std::to_string(n), "-screen",
                                             "0",    "1280x1024x24",          "-nolisten",
                                             "tcp"};
            pid_t pid = testing::SpawnQuietly(args);
            if (pid < 0) return;
            for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (pid > 0 && fs::exists(socket)) {
                xvfb = pid;
                gXvfb = pid;
                ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
                return;
            }
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    std::string root;
    // book.fods and its .xlsx, .xls and .et copies; saved.* and pivot.*, workbooks with saved
    // results Calc may not keep
    std::string books;
    bool available = false;
    std::string why;
    office::OfficeInstall install;
    pid_t xvfb = 0;
};

OfficeEnvironment* const gEnv =
    static_cast<OfficeEnvironment*>(::testing::AddGlobalTestEnvironment(new OfficeEnvironment));

#define REQUIRE_OFFICE()                                           \
    do {                                                           \
        if (!gEnv->available) {                                    \
            if (std::getenv("CI") != nullptr) FAIL() << gEnv->why; \
            GTEST_SKIP() << "no LibreOffice here: " << gEnv->why;  \
        }                                                          \
    } while (0)

// One office shared by the tests that do not end it on purpose.
class OfficeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!gEnv->available) return;
        office_ = new LibreOfficeBackend(PatientOfficeOptions());
        started_ = office_->StartApplication();
    }
    static void TearDownTestSuite() {
        if (office_ == nullptr) return;
        const std::string pipe = office_->PipeName();
        office_->QuitApplication();
        EXPECT_TRUE(ProcessesWith(pipe).empty());
        delete office_;
        office_ = nullptr;
    }
    void SetUp() override {
        if (!gEnv->available) return;
        ASSERT_TRUE(started_) << office_->LastError();
    }
    static std::string Fixture(const std::string& name) { return gEnv->books + "/" + name; }

    static LibreOfficeBackend* office_;
    static bool started_;
};
LibreOfficeBackend* OfficeTest::office_ = nullptr;
bool OfficeTest::started_ = false;

TEST(OfficeStart, MissingOfficeFailsClearly) {
    LibreOfficeOptions options;
    options.soffice = "/nonexistent/program/soffice";
    LibreOfficeBackend office(options);
    EXPECT_FALSE(office.StartApplication());
    EXPECT_NE(office.LastError().find("not installed"), std::string::npos) << office.LastError();
    EXPECT_FALSE(office.IsApplicationStarted());
    EXPECT_FALSE(office.OpenWorkbook(gEnv->books + "/book.fods"));
}

TEST_F(OfficeTest, SheetsInOrderWithNames) {
    REQUIRE_OFFICE();
    EXPECT_TRUE(office_->IsApplicationStarted());
    EXPECT_TRUE(office_->BindWorkbook());
    for (const char* file : {"book.xlsx", "book.xls", "book.et", "book.fods"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
        ASSERT_EQ(office_->SheetCount(), kSheets);
        std::vector<std::string> names;
        for (int n = 1; n <= kSheets; ++n) {
            office_->SelectSheet(n);
            names.push_back(office_->SheetName());
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"数据", "Hidden", "Secret", "Second", "Empty", "Big"}));
        office_->CloseWorkbook();
    }
    // Opening read-only leaves no lock file beside the workbook.
    for (const auto& entry : fs::directory_iterator(gEnv->books)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".~lock", 0), std::string::npos)
            << entry.path();
    }
}

TEST_F(OfficeTest, UsedAreaIsCalcsOwn) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    struct Case {
        int sheet;
        UsedRange range;
    };
    const Case cases[] = {
        {1, {5, 8, 3, 9}},
        {2, {1, 4, 1, 3}},
        {3, {2, 2, 2, 2}},
        {4, {1, 1, 1, 1}},
        {5, {1, 1, 1, 1}},  // an empty sheet gives A1
        {6, {1, kBigRows, 1, kBigColumns}},
    };
    for (const auto& c : cases) {
        office_->SelectSheet(c.sheet);
        const UsedRange r = office_->ReadUsedRange();
        EXPECT_EQ(r.firstRow, c.range.firstRow) << c.sheet;
        EXPECT_EQ(r.lastRow, c.range.lastRow) << c.sheet;
        EXPECT_EQ(r.firstColumn, c.range.firstColumn) << c.sheet;
        EXPECT_EQ(r.lastColumn, c.range.lastColumn) << c.sheet;
    }
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, BulkTextsEqualCellByCellTexts) {
    REQUIRE_OFFICE();
    for (const char* file : {"book.xlsx", "book.xls", "book.fods"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
        for (int sheet = 1; sheet < kSheets; ++sheet) {
            SCOPED_TRACE(sheet);
            office_->SelectSheet(sheet);
            const UsedRange r = office_->ReadUsedRange();
            // One row and column beyond the used area too: those are read one by one.
            for (auto row = std::max<std::int64_t>(1, r.firstRow - 1); row <= r.lastRow + 1;
                 ++row) {
                for (auto col = std::max<std::int64_t>(1, r.firstColumn - 1);
                     col <= r.lastColumn + 1; ++col) {
                    EXPECT_EQ(office_->CellText(col, row), office_->CellTextDirect(col, row))
                        << "column " << col << " row " << row;
                }
            }
        }
        office_->CloseWorkbook();
    }
}

TEST_F(OfficeTest, TextsAsCalcShowsThem) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    office_->SelectSheet(1);
    const auto before = office_->GetStats();
    struct Case {
        const char* cell;
        std::string text;
    };
    const Case cases[] = {
        {"C5", "Hello"},
        {"D5", "1,234.50"},
        {"E5", "2024-03-15"},
        {"F5", "2469"},
        {"G5", "#DIV/0!"},
        {"H5", "中文测试"},
        {"I5", kLongText},
        {"C6", "0.333333333333333"},
        {"D6", "12.50%"},
        {"E6", "12:00:00"},
        {"F6", "ab"},
        {"G6", "#N/A"},
        {"I6", "line1\nline2"},
        {"C7", "12 kg"},
        {"E7", "-0.000001"},
        {"G7", "He said \"hi\", ok"},
        {"H7", "  padded  "},
        {"C8", ""},
        {"F8", "42 pcs"},
        {"G8", "#REF!"},
        {"H8", ""},
        {"A1", ""},
    };
    for (const auto& c : cases) {
        const std::int64_t col = c.cell[0] - 'A' + 1;
        const std::int64_t row = std::atoi(c.cell + 1);
        EXPECT_EQ(office_->CellText(col, row), c.text) << c.cell;
    }
    const auto after = office_->GetStats();
    EXPECT_EQ(after.bulkReads - before.bulkReads, 1);
    EXPECT_EQ(after.directReads - before.directReads, 1);  // A1 lies outside the used area
    // Absurd coordinates give empty text, not an error from the office.
    EXPECT_EQ(office_->CellText(0, 0), "");
    EXPECT_EQ(office_->CellText(std::int64_t{1} << 40, 3), "");
    // A hidden sheet counts in the sheet numbers of the bulk read too.
    office_->SelectSheet(3);
    EXPECT_EQ(office_->CellText(2, 2), "secret text");
    office_->SelectSheet(4);
    EXPECT_EQ(office_->CellText(1, 1), "second");
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, BulkReadCostAgainstCellByCell) {
    REQUIRE_OFFICE();
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
    office_->SelectSheet(kSheets);
    const UsedRange r = office_->ReadUsedRange();
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::size_t chars = 0;
    for (auto row = r.firstRow; row <= r.lastRow; ++row) {
        for (auto col = r.firstColumn; col <= r.lastColumn; ++col)
            chars += office_->CellText(col, row).size();
    }
    const auto t1 = Clock::now();
    int compared = 0;
    for (auto row = r.firstRow; row <= r.lastRow; row += 37) {
        for (auto col = r.firstColumn; col <= r.lastColumn; ++col, ++compared) {
            EXPECT_EQ(office_->CellText(col, row), office_->CellTextDirect(col, row));
        }
    }
    const auto t2 = Clock::now();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(office_->SheetCount(), kSheets);
    const auto t3 = Clock::now();
    EXPECT_EQ(office_->CellText(2, 2), "2.25");
    EXPECT_EQ(office_->CellText(4, 2), "4.25");
    EXPECT_EQ(office_->CellText(1, kBigRows), "t" + std::to_string(kBigRows - 1) + "_0");
    const double bulkMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double cellUs = std::chrono::duration<double, std::micro>(t2 - t1).count() / compared;
    const double callUs = std::chrono::duration<double, std::micro>(t3 - t2).count() / 200;
    std::cout << "[ measure  ] " << (r.lastRow * r.lastColumn) << " cells (" << chars
              << " bytes) in one bulk read: " << bulkMs << " ms; one cell read alone: " << cellUs
              << " us; one office call: " << callUs << " us\n";
    RecordProperty("bulk_ms", std::to_string(bulkMs));
    RecordProperty("cell_us", std::to_string(cellUs));
    RecordProperty("call_us", std::to_string(callUs));
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, HostileFilesFailOrShowTheirContent) {
    REQUIRE_OFFICE();
    const std::string dir = gEnv->root + "/hostile";
    const std::string marker = dir + "/macro-ran.txt";
    const std::string book = [] {
        std::ifstream in(gEnv->books + "/book.xlsx", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"truncated.xlsx", book.substr(0, book.size() / 2), false},
        {"garbage.xls", RandomBytes(5000, 21), false},
        {"garbage.xlsx", RandomBytes(5000, 22), false},
        {"garbage.et", RandomBytes(5000, 23), false},
        {"text.xls", "name,value\nalpha,1\nbeta,2\n", false},
        {"text.et", "just some words\n", false},
        {"page.xlsx", "<html><body><table><tr><td>x</td></tr></table></body></html>", false},
        {"empty.xlsx", "", false},
        {"encrypted.xlsx", EncryptedXlsx(), false},
        {"encrypted.xls", EncryptedXls(), false},
        {"encrypted.ods", EncryptedOds(), false},
        {"writer.xlsx", WriterFodt(), false},
        {"macro.fods", MacroFods(marker), true},
    };
    const auto startsBefore = office_->GetStats().starts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        WriteBytes(path, c.bytes);
        const bool opened = office_->OpenWorkbook(path);
        EXPECT_EQ(opened, c.opens) << office_->LastError();
        if (opened) {
            office_->SelectSheet(1);
            EXPECT_EQ(office_->SheetName(), "Macro");
            EXPECT_EQ(office_->CellText(1, 1), "has macro");
            office_->CellText(1, 2);
            office_->CloseWorkbook();
        } else {
            EXPECT_FALSE(office_->LastError().empty());
        }
        EXPECT_FALSE(fs::exists(marker)) << "a macro ran";
        // The office is still the same one, and it still works.
        ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.xlsx"))) << office_->LastError();
        EXPECT_EQ(office_->SheetCount(), kSheets);
        office_->CloseWorkbook();
    }
    EXPECT_EQ(office_->GetStats().starts, startsBefore);
    EXPECT_FALSE(office_->OpenWorkbook(dir + "/no-such-file.xlsx"));
}

TEST_F(OfficeTest, NothingALinkPointsAtIsFetched) {
    REQUIRE_OFFICE();
    Listener listener;
    ASSERT_NE(listener.Port(), 0);
    const std::string path = gEnv->root + "/hostile/linked.fods";
    fs::create_directories(gEnv->root + "/hostile");
    WriteBytes(path,
               LinkedPictureFods("http://127.0.0.1:" + std::to_string(listener.Port()) + "/p.png"));
    ASSERT_TRUE(office_->OpenWorkbook(path)) << office_->LastError();
    office_->SelectSheet(1);
    EXPECT_EQ(office_->CellText(1, 1), "linked");
    office_->CloseWorkbook();
    EXPECT_EQ(listener.Connections(), 0);
}

TEST_F(OfficeTest, SavedResultsShowWhereCalcKeepsThem) {
    REQUIRE_OFFICE();
    std::string open;
    for (const auto& c : kSavedCases) {
        SCOPED_TRACE(std::string(c.file) + " sheet " + std::to_string(c.sheet) + " " + c.cell);
        const std::uint32_t column = static_cast<std::uint32_t>(c.cell[0] - 'A' + 1);
        const std::uint32_t row = static_cast<std::uint32_t>(std::atoi(c.cell + 1));
        EXPECT_EQ(ReaderText(Fixture(c.file), c.sheet, column, row), c.saved);
        if (open != c.file) {
            office_->CloseWorkbook();
            ASSERT_TRUE(office_->OpenWorkbook(Fixture(c.file))) << office_->LastError();
            open = c.file;
        }
        office_->SelectSheet(c.sheet);
        EXPECT_EQ(office_->CellText(column, row), c.shown);
    }
    office_->CloseWorkbook();
}

TEST_F(OfficeTest, ShowCellSelectsTheRangeOnItsSheet) {
    REQUIRE_OFFICE();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display and no Xvfb";
    struct Case {
        int sheet;
        std::string range;
    };
    for (const char* file : {"book.xls", "book.et", "book.xlsx"}) {
        for (const Case& c : {Case{2, "A2:C2"}, Case{1, "E6"}, Case{kSheets, "B7:F7"}}) {
            SCOPED_TRACE(std::string(file) + " " + c.range);
            ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
            ASSERT_TRUE(office_->ShowCell(c.sheet, c.range)) << office_->LastError();
            // Calc settles the window after it shows: the place must still be current then.
            for (int look = 0; look < 4; ++look) {
                if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const auto view = office_->QueryView();
                ASSERT_TRUE(view.has_value()) << office_->LastError();
                EXPECT_EQ(view->activeSheet, c.sheet) << "look " << look;
                EXPECT_EQ(view->selection, c.range) << "look " << look;
                EXPECT_TRUE(view->visible);
            }
            // The shown workbook stays open for the user, also when a scan opens it again.
            office_->CloseWorkbook();
            ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
            office_->CloseWorkbook();
            ASSERT_TRUE(office_->OpenWorkbook(Fixture(file))) << office_->LastError();
            EXPECT_EQ(office_->SheetCount(), kSheets);
            office_->CloseWorkbook();
        }
    }
    ASSERT_TRUE(office_->OpenWorkbook(Fixture("book.fods")));
    EXPECT_FALSE(office_->ShowCell(1, "not a range"));
    EXPECT_FALSE(office_->ShowCell(9, "A1"));
    EXPECT_FALSE(office_->ShowCell(1, "XFE1"));  // past the last column
    const auto hidden = office_->QueryView();
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->visible);
    office_->CloseWorkbook();
}

TEST(OfficeWindows, ShownWorkbookIsReusedAndLeavesNothingBehind) {
    REQUIRE_OFFICE();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display and no Xvfb";
    LibreOfficeBackend office(PatientOfficeOptions());
    ASSERT_TRUE(office.StartApplication()) << office.LastError();
    using State = LibreOfficeBackend::OfficeState;
    const auto state = [&] {
        const auto now = office.QueryOffice();
        EXPECT_TRUE(now.has_value()) << office.LastError();
        return now.value_or(State{-1, -1, -1, true});
    };
    // What the office holds once it has `windows` windows and documents and no Start Center,
    // or after ten seconds.
    const auto settled = [&](int windows) {
        State now = state();
        for (int i = 0; i < 100; ++i) {
            if (now.documents == windows && now.windows == windows && !now.startCenter) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = state();
        }
        return now;
    };
    const std::string xls = gEnv->books + "/book.xls";
    const std::string xlsx = gEnv->books + "/book.xlsx";

    // A second hit in a shown workbook moves the selection in the window it has.
    ASSERT_TRUE(office.OpenWorkbook(xls)) << office.LastError();
    ASSERT_TRUE(office.ShowCell(4, "C5")) << office.LastError();
    office.CloseWorkbook();
    ASSERT_TRUE(office.OpenWorkbook(xls)) << office.LastError();
    ASSERT_TRUE(office.ShowCell(2, "B3")) << office.LastError();
    const auto view = office.QueryView();
    ASSERT_TRUE(view.has_value()) << office.LastError();
    EXPECT_EQ(view->activeSheet, 2);
    EXPECT_EQ(view->selection, "B3");
    State now = state();
    EXPECT_EQ(now.documents, 1);
    EXPECT_EQ(now.shownWindows, 1);
    office.CloseWorkbook();
    ASSERT_TRUE(office.OpenWorkbook(xlsx)) << office.LastError();
    ASSERT_TRUE(office.ShowCell(1, "A1")) << office.LastError();
    now = state();
    EXPECT_EQ(now.documents, 2);
    EXPECT_EQ(now.shownWindows, 2);

    // The user closes the windows as Calc's own menu does: the other one stays...
    ASSERT_TRUE(office.SendCommand(".uno:CloseWin")) << office.LastError();
    office.CloseWorkbook();
    now = settled(1);
    EXPECT_EQ(now.documents, 1);
    EXPECT_EQ(now.windows, 1);
    EXPECT_EQ(now.shownWindows, 1);
    EXPECT_FALSE(now.startCenter);
    // ... and after the last one nothing is left, no Start Center either.
    ASSERT_TRUE(office.OpenWorkbook(xls)) << office.LastError();
    EXPECT_EQ(state().documents, 1);
    ASSERT_TRUE(office.SendCommand(".uno:CloseDoc")) << office.LastError();
    office.CloseWorkbook();
    now = settled(0);
    EXPECT_EQ(now.documents, 0);
    EXPECT_EQ(now.windows, 0);
    EXPECT_FALSE(now.startCenter);

    // The same office goes on serving searches and showing cells.
    ASSERT_TRUE(office.OpenWorkbook(xls)) << office.LastError();
    EXPECT_EQ(office.SheetCount(), kSheets);
    ASSERT_TRUE(office.ShowCell(1, "E6")) << office.LastError();
    office.CloseWorkbook();
    EXPECT_EQ(state().shownWindows, 1);
    EXPECT_EQ(office.GetStats().starts, 1);
    const std::string pipe = office.PipeName();
    office.QuitApplication();
    EXPECT_TRUE(ProcessesWith(pipe).empty());
}

// A registrymodifications.xcu as the office writes it, with the given recalculation mode for
// Excel 2007 and later workbooks.
std::string OfficeRegistry(int ooxmlRecalcMode) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
           "oor:op=\"fuse\"><value>false</value></prop></item>\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>" +
           std::to_string(ooxmlRecalcMode) + "</value></prop></item>\n</oor:items>\n";
}

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(OfficeSettings, MergedIntoTheProfile) {
    const std::string registry = OfficeRegistry(0);
    struct Case {
        std::string existing;
        bool keepsItsItems;
    };
    const Case cases[] = {
        {"", false},
        {registry, true},
        {registry.substr(0, registry.size() / 2), false},  // cut short
        {"no settings file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        const std::string merged = office::WithOfficeSettings(c.existing);
        EXPECT_EQ(merged.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items ", 0), 0u);
        EXPECT_EQ(Occurrences(merged, "</oor:items>"), 1);
        for (const char* setting : {
                 "Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>1<",
                 "Formula/Load\"><prop oor:name=\"ODFRecalcMode\" oor:op=\"fuse\"><value>1<",
                 "Calc/Content/Update\"><prop oor:name=\"Link\" oor:op=\"fuse\"><value>1<",
                 "Scripting\"><prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\">"
                 "<value>true<",
             }) {
            EXPECT_EQ(Occurrences(merged, setting), 1) << setting;
        }
        EXPECT_EQ(Occurrences(merged, "OOXMLRecalcMode"), 1);
        EXPECT_EQ(Occurrences(merged, "FirstRun"), c.keepsItsItems ? 1 : 0);
        EXPECT_EQ(office::WithOfficeSettings(merged), merged);
    }
}

TEST(OfficeSettings, HoldInTheOffice) {
    REQUIRE_OFFICE();
    // A profile that asks Calc to recalculate every Excel 2007 and later workbook on load.
    const std::string profile = gEnv->root + "/settings-profile";
    const std::string registry = profile + "/user/registrymodifications.xcu";
    WriteBytes(registry, OfficeRegistry(0));
    LibreOfficeOptions options = PatientOfficeOptions();
    options.profileDir = profile;
    {
        LibreOfficeBackend office(options);
        ASSERT_TRUE(office.StartApplication()) << office.LastError();
        ASSERT_TRUE(office.OpenWorkbook(gEnv->books + "/saved.xlsx")) << office.LastError();
        office.SelectSheet(1);
        EXPECT_EQ(office.CellText(1, 2), "5");  // saved; a recalculation gives 2
        office.QuitApplication();
    }
    // The office wrote the profile back when it ended, with the settings in it.
    std::ifstream in(registry, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(Occurrences(written, "OOXMLRecalcMode\" oor:op=\"fuse\"><value>1<"), 1) << written;
    EXPECT_EQ(Occurrences(written, "FirstRun"), 1);
}

// The socket an office listens on for its pipe.
std::string OfficeSocket(const std::string& pipe) {
    return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe;
}

TEST(OfficeRecovery, KilledOrHungOfficeIsReplaced) {
    REQUIRE_OFFICE();
    LibreOfficeBackend office(PatientOfficeOptions());
    ASSERT_TRUE(office.StartApplication()) << office.LastError();
    const std::string book = gEnv->books + "/book.xlsx";

    // Killed while a workbook is open: the reads fail quietly, the next file works.
    ASSERT_TRUE(office.OpenWorkbook(book));
    office.SelectSheet(1);
    EXPECT_EQ(office.CellText(3, 5), "Hello");
    const std::string firstPipe = office.PipeName();
    EXPECT_TRUE(std::filesystem::exists(OfficeSocket(firstPipe)));
    ASSERT_EQ(::kill(-office.OfficePid(), SIGKILL), 0);
    EXPECT_EQ(office.CellText(4, 5), "1,234.50");  // served from the bulk read
    EXPECT_EQ(office.CellTextDirect(4, 5), "");
    EXPECT_TRUE(office.WorkbookLost());  // the texts from here on are not the workbook's
    EXPECT_EQ(office.SheetName(), "");
    EXPECT_FALSE(office.IsApplicationStarted());
    EXPECT_FALSE(std::filesystem::exists(OfficeSocket(firstPipe)));  // not left in /tmp
    ASSERT_TRUE(office.OpenWorkbook(book)) << office.LastError();
    EXPECT_FALSE(office.WorkbookLost());
    office.SelectSheet(1);
    EXPECT_EQ(office.CellText(8, 5), "中文测试");
    EXPECT_TRUE(ProcessesWith(firstPipe).empty());

    // Hung (stopped) during a load: the time limit ends it, that file fails, the next one opens.
    const std::string secondPipe = office.PipeName();
    office.CloseWorkbook();
    ASSERT_EQ(::kill(-office.OfficePid(), SIGSTOP), 0);
    office.SetTimeouts(3000, 3000);
    EXPECT_FALSE(office.OpenWorkbook(book));
    EXPECT_NE(office.LastError().find("time limit"), std::string::npos) << office.LastError();
    office.SetTimeouts(PatientOfficeOptions().loadTimeoutMs, PatientOfficeOptions().callTimeoutMs);
    ASSERT_TRUE(office.OpenWorkbook(book)) << office.LastError();
    EXPECT_EQ(office.SheetCount(), kSheets);
    EXPECT_TRUE(ProcessesWith(secondPipe).empty());
    EXPECT_FALSE(std::filesystem::exists(OfficeSocket(secondPipe)));
    EXPECT_EQ(office.GetStats().starts, 3);

    const std::string lastPipe = office.PipeName();
    office.QuitApplication();
    EXPECT_FALSE(office.IsApplicationStarted());
    EXPECT_TRUE(ProcessesWith(lastPipe).empty());
    EXPECT_EQ(PgrepCount(lastPipe), 0);
}

// Run as a child by the next test: starts an office and dies without ending it, as a killed
// program would. With TAVOLIX_ABANDON_CUT it first kills the office's watching shell, as if
// that had failed too.
TEST(OfficeRecovery, AbandonOfficeHelper) {
    const char* profile = std::getenv("TAVOLIX_ABANDON_PROFILE");
    const char* pipeFile = std::getenv("TAVOLIX_ABANDON_PIPE_FILE");
    if (profile == nullptr || pipeFile == nullptr) GTEST_SKIP() << "helper of the next test";
    LibreOfficeOptions options = PatientOfficeOptions();
    options.profileDir = profile;
    auto* office = new LibreOfficeBackend(options);
    if (!office->StartApplication()) std::_Exit(3);
    std::ofstream(pipeFile) << office->PipeName();
    if (std::getenv("TAVOLIX_ABANDON_CUT") != nullptr) {
        for (const auto& p : ProcessesWith("tavolix-office")) {
            if (p.pgid == office->OfficePid() && p.cmdline.rfind("/bin/sh", 0) == 0) {
                ::kill(p.pid, SIGKILL);
            }
        }
    }
    std::_Exit(0);
}

// Waits (bounded) until no live process has `needle` in its command line.
bool GoneWithin(const std::string& needle, int seconds) {
    return testing::WaitFor([&] { return ProcessesWith(needle).empty(); }, seconds);
}

TEST(OfficeRecovery, NoOfficeOutlivesAKilledProgram) {
    REQUIRE_OFFICE();
    const std::string profile = gEnv->root + "/abandon-profile";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto abandon = [&](bool cut) {
        const std::string pipeFile = gEnv->root + "/abandon-pipe.txt";
        fs::remove(pipeFile);
        std::vector<std::string> env = {"TAVOLIX_ABANDON_PROFILE=" + profile,
                                        "TAVOLIX_ABANDON_PIPE_FILE=" + pipeFile};
        if (cut) env.push_back("TAVOLIX_ABANDON_CUT=1");
        EXPECT_EQ(RunAndWait({self, "--gtest_filter=OfficeRecovery.AbandonOfficeHelper"}, env), 0);
        std::string pipe;
        std::ifstream(pipeFile) >> pipe;
        return pipe;
    };

    // The office goes away with the program that started it, however that ended.
    const std::string first = abandon(false);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(GoneWithin(first, 60)) << "the office outlived its program";
    // What it leaves is its socket and its temp files, kept out of /tmp, until the next start
    // on the profile.
    EXPECT_TRUE(fs::exists(OfficeSocket(first)));
    EXPECT_TRUE(fs::exists(profile + ".tmp") && !fs::is_empty(profile + ".tmp"));

    // Even without its watching shell, the next start on the profile ends it.
    const std::string second = abandon(true);
    ASSERT_FALSE(second.empty());
    EXPECT_FALSE(ProcessesWith(second).empty()) << "the cut office should still run";
    EXPECT_FALSE(fs::exists(OfficeSocket(first)));
    LibreOfficeOptions options = PatientOfficeOptions();
    options.profileDir = profile;
    {
        LibreOfficeBackend office(options);
        ASSERT_TRUE(office.StartApplication()) << office.LastError();
        EXPECT_TRUE(ProcessesWith(second).empty()) << "the abandoned office still runs";
        ASSERT_TRUE(office.OpenWorkbook(gEnv->books + "/book.xlsx")) << office.LastError();
        // A second program at the same time gets a profile folder of its own.
        LibreOfficeBackend other(options);
        ASSERT_TRUE(other.StartApplication()) << other.LastError();
        ASSERT_TRUE(other.OpenWorkbook(gEnv->books + "/book.xls")) << other.LastError();
        other.SelectSheet(4);
        EXPECT_EQ(other.CellText(1, 1), "second");
        EXPECT_EQ(office.SheetCount(), kSheets);
        EXPECT_FALSE(fs::exists(OfficeSocket(second)));
    }
    EXPECT_TRUE(ProcessesWith(second).empty());
    EXPECT_FALSE(fs::exists(profile + ".tmp"));
    EXPECT_FALSE(fs::exists(profile + "-2.tmp"));
}

// ---- the CSV export reader, without an office

TEST(ShownTable, ParsesCalcsCsvExport) {
    office::ShownTable table;
    ASSERT_TRUE(table.Parse(",,\n,a,\"b,\"\"c\"\"\"\n\"multi\nline\",,x\r\n\"cr\r\",\n", 10, 10));
    EXPECT_EQ(table.RowCount(), 4u);
    struct Case {
        std::size_t row, col;
        const char* text;
    };
    const Case cases[] = {{0, 0, ""}, {1, 1, "a"}, {1, 2, "b,\"c\""}, {2, 0, "multi\nline"},
                          {2, 1, ""}, {2, 2, "x"}, {3, 0, "cr\r"},    {3, 1, ""},
                          {9, 9, ""}, {1, 3, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(table.Text(c.row, c.col), c.text) << c.row << "," << c.col;
    EXPECT_FALSE(table.Parse("a,b,c\n", 10, 2));
    EXPECT_FALSE(table.Parse("a\nb\nc\n", 2, 10));
    EXPECT_FALSE(table.Parse("\"open", 10, 10));
    EXPECT_TRUE(table.Parse("", 10, 10));
    EXPECT_EQ(table.RowCount(), 0u);
}

}  // namespace
}  // namespace tavolix
