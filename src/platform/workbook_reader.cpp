#include "platform/workbook_reader.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/byte_source.h"
#include "platform/xls_reader.h"
#include "platform/xlsx_reader.h"

namespace tavolix {

const char* ReadErrorName(ReadErrorCode code) {
    switch (code) {
        case ReadErrorCode::None:
            return "none";
        case ReadErrorCode::NotFound:
            return "not found";
        case ReadErrorCode::Io:
            return "read error";
        case ReadErrorCode::NotWorkbook:
            return "not a workbook";
        case ReadErrorCode::Damaged:
            return "damaged";
        case ReadErrorCode::Encrypted:
            return "encrypted";
        case ReadErrorCode::NoWorksheet:
            return "no worksheet";
        case ReadErrorCode::Unsupported:
            return "unsupported format";
    }
    return "unknown";
}

std::string ReadErrorText(const ReadError& error) {
    std::string text = ReadErrorName(error.code);
    if (!error.context.empty()) text += " (" + error.context + ")";
    return text;
}

namespace {

// `oneSheetName` names the sheet of a file that holds one sheet without a name.
OpenResult OpenSource(std::unique_ptr<ByteSource> source, const std::string& oneSheetName) {
    unsigned char head[8] = {};
    std::size_t n = source->ReadAt(0, head, sizeof head);
    static const unsigned char kCfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4)
        return OpenXlsxWorkbook(std::move(source));
    if (n == 8 && std::memcmp(head, kCfb, 8) == 0)
        return OpenXlsWorkbook(std::move(source), oneSheetName);
    if (LooksLikeBiffStream(head, n))
        return OpenBiffStreamWorkbook(std::move(source), oneSheetName);
    // An empty zip (only an end record) is still no workbook; everything else is foreign.
    return {nullptr,
            {ReadErrorCode::NotWorkbook, "neither a zip, a compound file nor a workbook stream"}};
}

}  // namespace

OpenResult OpenWorkbookFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {nullptr, {ReadErrorCode::NotFound, path}};
    std::string why;
    auto source = OpenFileSource(path, &why);
    if (!source) return {nullptr, {ReadErrorCode::Io, path + ": " + why}};
    // As the office names it: the file's name without its extension.
    std::string stem = std::filesystem::path(path).stem().string();
    return OpenSource(std::move(source), stem.empty() ? "Sheet1" : stem);
}

OpenResult OpenWorkbookBytes(std::string_view bytes) {
    return OpenSource(MakeMemorySource(bytes), "Sheet1");
}

}  // namespace tavolix
