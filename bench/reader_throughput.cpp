// Cells per second of the workbook readers, per format, over the workbooks of a folder:
//   reader_throughput DIR [--passes N]
//   reader_throughput --make DIR      writes a generated .xlsx corpus into DIR
// For the .xls side, convert the same .xlsx files with bench/make_xls_corpus.sh, so both
// formats hold the same cells. Every workbook is opened with OpenWorkbookFile and every sheet is
// read; the best of N passes (default 3) is reported, with the .xls/.xlsx ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "platform/workbook_reader.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;

namespace {

struct Tally {
    std::size_t files = 0;
    std::size_t failed = 0;
    std::uint64_t cells = 0;
    std::uint64_t textBytes = 0;
    std::uint64_t fileBytes = 0;
    double seconds = 0;
};

class CountingSink final : public tavolix::RowSink {
  public:
    void OnRow(std::uint32_t, std::span<const tavolix::CellValue> cells) override {
        this->cells += cells.size();
        for (const auto& c : cells) textBytes += c.text.size();
    }
    std::uint64_t cells = 0;
    std::uint64_t textBytes = 0;
};

// The format by the first bytes, as the dispatcher decides.
const char* FormatOf(const fs::path& path) {
    unsigned char head[8] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (in.gcount() >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) return "xlsx";
    static const unsigned char kCfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (in.gcount() == 8 && std::memcmp(head, kCfb, 8) == 0) return "xls";
    return nullptr;
}

// Rows mixing shared strings (many Chinese), numbers, dates and codes, as business tables do.
// Below 65536 rows, so an .xls copy holds every cell.
tavolix::testing::XlsxLayout Workbook(int rows, int columns, int seed) {
    tavolix::testing::XlsxLayout book;
    book.cellXfNumFmtIds = {0, 14};
    for (int i = 0; i < 2000; ++i)
        book.sharedStrings.push_back("客户名称" + std::to_string(i) + " 北京市朝阳区" +
                                     std::to_string(i * 7));
    book.sheets.push_back({"数据", tavolix::bench::BusinessRows(rows, columns, seed, 2000, false)});
    book.sheets.push_back({"Sheet2", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"});
    return book;
}

int Make(const fs::path& dir) {
    fs::create_directories(dir);
    for (int i = 0; i < 4; ++i)
        tavolix::testing::WriteBytes((dir / ("big" + std::to_string(i) + ".xlsx")).string(),
                                     tavolix::testing::BuildXlsx(Workbook(60000, 12, i)));
    for (int i = 0; i < 200; ++i)
        tavolix::testing::WriteBytes((dir / ("small" + std::to_string(i) + ".xlsx")).string(),
                                     tavolix::testing::BuildXlsx(Workbook(80, 12, i + 10)));
    std::printf("wrote 204 workbooks to %s\n", dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--make") == 0) return Make(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--passes N] | --make DIR\n", argv[0]);
        return 2;
    }
    int passes = 3;
    if (argc >= 4 && std::strcmp(argv[2], "--passes") == 0)
        passes = std::max(1, std::atoi(argv[3]));

    std::vector<std::pair<fs::path, const char*>> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        if (const char* f = FormatOf(e.path())) files.emplace_back(e.path(), f);
    }
    std::sort(files.begin(), files.end());

    std::map<std::string, Tally> best;
    for (int pass = 0; pass < passes; ++pass) {
        std::map<std::string, Tally> now;
        for (const auto& [path, format] : files) {
            Tally& t = now[format];
            auto start = std::chrono::steady_clock::now();
            auto opened = tavolix::OpenWorkbookFile(path.string());
            CountingSink sink;
            if (opened.reader) {
                for (std::size_t i = 0; i < opened.reader->SheetNames().size(); ++i)
                    opened.reader->ReadSheet(i, sink);
            } else {
                ++t.failed;
            }
            t.seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++t.files;
            t.cells += sink.cells;
            t.textBytes += sink.textBytes;
            t.fileBytes += fs::file_size(path);
        }
        for (auto& [format, t] : now)
            if (!best.count(format) || t.seconds < best[format].seconds) best[format] = t;
    }

    std::printf("%-6s %7s %7s %12s %10s %14s %10s\n", "format", "files", "failed", "cells",
                "seconds", "cells/s", "file MB/s");
    for (const auto& [format, t] : best) {
        std::printf("%-6s %7zu %7zu %12llu %10.3f %14.0f %10.1f\n", format.c_str(), t.files,
                    t.failed, static_cast<unsigned long long>(t.cells), t.seconds,
                    t.seconds > 0 ? t.cells / t.seconds : 0.0,
                    t.seconds > 0 ? t.fileBytes / t.seconds / 1e6 : 0.0);
    }
    if (best.count("xls") && best.count("xlsx") && best["xls"].seconds > 0 &&
        best["xlsx"].seconds > 0) {
        double xls = best["xls"].cells / best["xls"].seconds;
        double xlsx = best["xlsx"].cells / best["xlsx"].seconds;
        std::printf("xls/xlsx cells per second: %.2f\n", xls / xlsx);
    }
    return 0;
}
