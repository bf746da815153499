#include "support/xlsx_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tavolix::testing {
namespace {

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string Deflate(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

struct TempDirs {
    std::mutex mutex;
    std::vector<std::string> dirs;
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
};
TempDirs& Temps() {
    static TempDirs temps;
    return temps;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ZipArchive(const std::vector<ZipEntry>& entries) {
    std::string out, directory;
    for (const auto& e : entries) {
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        std::string body = e.deflate ? Deflate(e.data) : e.data;
        std::uint16_t method = e.deflate ? 8 : 0;
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0);  // flags
        Put16(out, method);
        Put16(out, 0);
        Put16(out, 0x21);  // 1980-01-01
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(body.size()));
        Put32(out, static_cast<std::uint32_t>(e.data.size()));
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += body;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, method);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, static_cast<std::uint32_t>(body.size()));
        Put32(directory, static_cast<std::uint32_t>(e.data.size()));
        Put16(directory, static_cast<std::uint32_t>(e.name.size()));
        Put16(directory, 0);  // extra
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += e.name;
    }
    std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

std::string BuildXlsx(const XlsxLayout& layout) {
    std::vector<ZipEntry> entries;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 0; i < layout.sheets.size(); ++i)
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
                 ".xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    std::string appRel;
    if (!layout.application.empty()) {
        types +=
            "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
        appRel =
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>";
        entries.push_back({"docProps/app.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/"
                           "2006/extended-properties\"><Application>" +
                               XmlEscape(layout.application) + "</Application></Properties>"});
    }
    types += "</Types>";
    entries.insert(entries.begin(), {"[Content_Types].xml", types});

    entries.push_back({"_rels/.rels", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                                  "standalone=\"yes\"?>\n<Relationships xmlns=\"") +
                                          kPkgRelNs +
                                          "\"><Relationship Id=\"rId1\" "
                                          "Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                          "2006/relationships/officeDocument\" "
                                          "Target=\"xl/workbook.xml\"/>" +
                                          appRel + "</Relationships>"});

    std::string workbook =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"") +
        kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
    if (layout.date1904) workbook += "<workbookPr date1904=\"1\"/>";
    if (layout.activeTab >= 0) {
        workbook += "<bookViews><workbookView activeTab=\"" + std::to_string(layout.activeTab) +
                    "\"/></bookViews>";
    }
    workbook += "<sheets>";
    std::string rels = std::string(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" "
                           "standalone=\"yes\"?>\n<Relationships xmlns=\"") +
                       kPkgRelNs + "\">";
    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + XmlEscape(layout.sheets[i].name) + "\" sheetId=\"" + n +
                    "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" "
                "Target=\"worksheets/sheet" +
                n + ".xml\"/>";
    }
    std::string k = std::to_string(layout.sheets.size() + 1);
    std::string k2 = std::to_string(layout.sheets.size() + 2);
    rels +=
        "<Relationship Id=\"rId" + k +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId" +
        k2 +
        "\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>";
    workbook += "</sheets></workbook>";
    entries.push_back({"xl/workbook.xml", workbook});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels});

    std::string styles =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"") +
        kMainNs + "\">";
    if (!layout.numFmts.empty()) {
        styles += "<numFmts count=\"" + std::to_string(layout.numFmts.size()) + "\">";
        for (const auto& [id, code] : layout.numFmts)
            styles += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                      XmlEscape(code) + "\"/>";
        styles += "</numFmts>";
    }
    styles +=
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
        "<borders count=\"1\"><border/></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>";
    styles += "<cellXfs count=\"" + std::to_string(layout.cellXfNumFmtIds.size()) + "\">";
    for (int id : layout.cellXfNumFmtIds)
        styles += "<xf numFmtId=\"" + std::to_string(id) +
                  "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"" +
                  (id ? " applyNumberFormat=\"1\"" : "") + "/>";
    styles += "</cellXfs></styleSheet>";
    entries.push_back({"xl/styles.xml", styles});

    std::string strings =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"") +
        kMainNs + "\" count=\"" + std::to_string(layout.sharedStrings.size()) +
        "\" uniqueCount=\"" + std::to_string(layout.sharedStrings.size()) + "\">";
    for (const auto& s : layout.sharedStrings) {
        bool preserve = !s.empty() &&
                        (s.front() == ' ' || s.back() == ' ' || s.find('\n') != std::string::npos);
        strings += preserve ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        strings += XmlEscape(s) + "</t></si>";
    }
    strings += "</sst>";
    entries.push_back({"xl/sharedStrings.xml", strings});

    for (std::size_t i = 0; i < layout.sheets.size(); ++i) {
        std::string sheet = std::string(
                                "<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                "standalone=\"yes\"?>\n<worksheet xmlns=\"") +
                            kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheetData>" +
                            layout.sheets[i].sheetData + "</sheetData></worksheet>";
        entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet});
    }
    return ZipArchive(entries);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolix-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        return std::string();
    }
    auto& temps = Temps();
    std::lock_guard<std::mutex> lock(temps.mutex);
    temps.dirs.push_back(made);
    return made;
}

}  // namespace tavolix::testing
