// Builds small .xlsx files in tests: the parts are written as XML by the test and zipped here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavolix::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
};

// A zip archive of the entries, in order.
std::string ZipArchive(const std::vector<ZipEntry>& entries);

struct XlsxSheet {
    std::string name;
    std::string
        sheetData;  // the inner XML of <sheetData>, e.g. <row r="1"><c r="A1"><v>1</v></c></row>
};

struct XlsxLayout {
    std::vector<XlsxSheet> sheets;
    std::vector<std::string> sharedStrings;  // plain texts, XML-escaped by the builder
    // Extra number formats (id, code) and the cell formats: xf index i uses numFmtIds[i].
    std::vector<std::pair<int, std::string>> numFmts;
    std::vector<int> cellXfNumFmtIds = {0};
    bool date1904 = false;
    // The sheet shown first on opening (0-based); -1 writes no workbook view.
    int activeTab = -1;
    // The application named as the file's author in docProps/app.xml; none when empty. The
    // office trusts the saved formula results only of applications it knows.
    std::string application;
};

// Text with & < > " written as XML entities.
std::string XmlEscape(const std::string& text);

// The zip bytes of a workbook with those parts.
std::string BuildXlsx(const XlsxLayout& layout);

// Writes bytes to a file, creating its folder; fails the test on error.
void WriteBytes(const std::string& path, const std::string& bytes);

// A fresh empty folder under the system temp folder, removed at process exit.
std::string MakeTempDir();

}  // namespace tavolix::testing
