// Opens arbitrary bytes as a workbook and reads every sheet: it must never crash, hang or
// allocate without bound. Zip workbooks are read twice, by the direct path for the rows and
// cells of the usual shape and by the general XML tokenizer alone, which must give the same
// rows. An input that starts with '<' is sheet data, read inside a workbook made around it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/workbook_reader.h"
#include "platform/xlsx_sheet.h"

namespace {

// A digest of every row, so that each byte of each view is read while it must still be valid,
// and two readings compare without either being kept.
class DigestSink final : public tavolix::RowSink {
  public:
    void OnRow(std::uint32_t row, std::span<const tavolix::CellValue> cells) override {
        Mix(row);
        for (const auto& c : cells) {
            Mix(c.column);
            Mix(c.overflows);
            Mix(c.text.size());
            std::size_t i = 0;
            for (; i + 8 <= c.text.size(); i += 8) {
                std::uint64_t word;
                std::memcpy(&word, c.text.data() + i, 8);
                Mix(word);
            }
            for (; i < c.text.size(); ++i) Mix(static_cast<unsigned char>(c.text[i]));
        }
    }
    std::uint64_t digest = 14695981039346656037ull;

  private:
    void Mix(std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; }
};

std::string ReadAll(std::string_view bytes) {
    auto opened = tavolix::OpenWorkbookBytes(bytes);
    if (!opened.reader) return "not opened " + std::to_string(static_cast<int>(opened.error.code));
    std::string out;
    for (std::size_t i = 0; i < opened.reader->SheetNames().size(); ++i) {
        DigestSink sink;
        tavolix::SheetReadResult r = opened.reader->ReadSheet(i, sink);
        out += std::to_string(sink.digest) + " sheet " +
               std::to_string(static_cast<int>(r.error.code)) + ' ' +
               std::to_string(r.extent.rows) + 'x' + std::to_string(r.extent.columns) + ' ' +
               std::to_string(r.emptyFormulas.firstRow) + ',' +
               std::to_string(r.emptyFormulas.lastRow) + ',' +
               std::to_string(r.emptyFormulas.firstColumn) + ',' +
               std::to_string(r.emptyFormulas.lastColumn) + '\n';
    }
    return out;
}

void Put(std::string& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A zip of stored parts (the reader does not check their checksums).
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out, directory;
    for (const auto& [name, data] : parts) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto nameSize = static_cast<std::uint32_t>(name.size());
        out += "PK\3\4";
        Put(out, 20, 2);
        Put(out, 0, 2);  // flags
        Put(out, 0, 2);  // stored
        Put(out, 0, 4);  // time, date
        Put(out, 0, 4);  // crc
        Put(out, size, 4);
        Put(out, size, 4);
        Put(out, nameSize, 2);
        Put(out, 0, 2);
        out += name;
        out += data;
        directory += "PK\1\2";
        Put(directory, 20, 2);
        Put(directory, 20, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 4);
        Put(directory, 0, 4);
        Put(directory, size, 4);
        Put(directory, size, 4);
        Put(directory, nameSize, 2);
        Put(directory, 0, 2);  // extra
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0, 4);  // external attributes
        Put(directory, offset, 4);
        directory += name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    out += "PK\5\6";
    Put(out, 0, 4);
    Put(out, static_cast<std::uint32_t>(parts.size()), 2);
    Put(out, static_cast<std::uint32_t>(parts.size()), 2);
    Put(out, static_cast<std::uint32_t>(directory.size()), 4);
    Put(out, directoryOffset, 4);
    Put(out, 0, 2);
    return out;
}

// A workbook whose one sheet holds `sheetData`, with shared strings and date formats to refer to.
std::string WorkbookAround(std::string_view sheetData) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    return StoredZip({
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"r1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"r1\" Type=\"" +
             rel +
             "/worksheet\" Target=\"worksheets/s.xml\"/>"
             "<Relationship Id=\"r2\" Type=\"" +
             rel +
             "/sharedStrings\" Target=\"strings.xml\"/>"
             "<Relationship Id=\"r3\" Type=\"" +
             rel +
             "/styles\" Target=\"styles.xml\"/>"
             "</Relationships>"},
        {"xl/strings.xml", "<sst xmlns=\"" + ns +
                               "\"><si><t>zero</t></si><si><t>one_x0041_</t></si>"
                               "<si><r><t>t</t></r><r><t>wo</t></r></si></sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                              "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"hh:mm\"/>"
                              "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                              "<xf numFmtId=\"164\"/><xf numFmtId=\"22\"/></cellXfs>"
                              "</styleSheet>"},
        {"xl/worksheets/s.xml", "<worksheet xmlns=\"" + ns + "\"><sheetData>" +
                                    std::string(sheetData) + "</sheetData></worksheet>"},
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string made;
    if (!input.empty() && input[0] == '<') made = WorkbookAround(input);
    std::string_view bytes = made.empty() ? input : std::string_view(made);
    const std::string direct = ReadAll(bytes);
    if (bytes.substr(0, 2) == "PK") {
        tavolix::SetDirectSheetReading(false);
        const std::string general = ReadAll(bytes);
        tavolix::SetDirectSheetReading(true);
        if (direct != general) __builtin_trap();
    }
    return 0;
}
