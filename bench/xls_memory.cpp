// Peak memory of searching a large .xls against a small one: the workbook stream is read from
// the compound file in bounded windows, so the peak should not grow with the file.
//   xls_memory TAVOLIX_BINARY [WORK_DIR]
// Exits with 1 when a search fails or the large file's peak exceeds the target.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "support/cfb_builder.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;
namespace t = tavolix::testing;

namespace {

constexpr double kTargetMb = 30;
constexpr unsigned kColumns = 20;

std::string Id(unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "ID%07u", n);
    return buf;
}

// Sheets of IDs and names from the string table, amounts, date serials and inline notes, as
// exported business tables hold them: about 330 bytes of records a row.
t::BiffBook MakeBook(unsigned sheets, unsigned rows) {
    t::BiffBook book;
    book.xfFormats = {0, 14};  // xf 1 is a date
    constexpr unsigned kIds = 40000, kNames = 500;
    for (unsigned i = 0; i < kIds; ++i) book.sst.push_back({Id(i * 7), 0, 0});
    for (unsigned i = 0; i < kNames; ++i)
        book.sst.push_back({"客户" + std::to_string(i) + " name " + std::to_string(i * 7), 0, 0});
    for (unsigned s = 0; s < sheets; ++s) {
        std::string body = t::Dimensions(0, rows, 0, kColumns);
        body.reserve(static_cast<std::size_t>(rows) * kColumns * 17);
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned c = 0; c < kColumns; ++c) {
                unsigned v = (r * 31 + c * 17 + s * 101) % 1000003;
                switch (c % 5) {
                    case 0:
                        body += t::LabelSstCell(r, c, 0, v % kIds);
                        break;
                    case 1:
                        body += t::LabelSstCell(r, c, 0, kIds + v % kNames);
                        break;
                    case 2:
                        body += t::NumberCell(r, c, 0, v + c / 100.0);
                        break;
                    case 3:
                        body += t::RkCell(r, c, 1, (40000 + v % 5000) << 2 | 2);
                        break;
                    default:
                        body += t::LabelCell(r, c, 0, "note " + std::to_string(v));
                        break;
                }
            }
        }
        book.sheets.push_back({"数据" + std::to_string(s + 1), 0, 0, std::move(body), true});
    }
    return book;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TAVOLIX_BINARY [WORK_DIR]\n", argv[0]);
        return 2;
    }
    const std::string binary = argv[1];
    const fs::path dir =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavolix-bench-xls-memory";
    fs::create_directories(dir);
    const std::string small = (dir / "small.xls").string(), big = (dir / "big.xls").string();
    const std::string terms = (dir / "terms.txt").string();
    if (!fs::exists(dir / "done")) {
        // In a child process: a child's peak memory counts what it inherited at the fork, so
        // this process must stay small.
        std::fprintf(stderr, "generating workbooks in %s\n", dir.c_str());
        pid_t pid = ::fork();
        if (pid == 0) {
            t::WriteBytes(small, t::BuildXls(MakeBook(1, 1000)));
            t::WriteBytes(big, t::BuildXls(MakeBook(2, 65000)));
            std::ofstream(terms) << Id(12345 * 7) << "\r\n";
            std::ofstream(dir / "done") << "ok";
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(dir / "done")) {
            std::fprintf(stderr, "generating the workbooks failed\n");
            return 2;
        }
    }
    tavolix::bench::ProgramRun smallRun, bigRun;
    bool failed = false;
    for (int round = 0; round < 3; ++round) {
        for (auto* run : {&smallRun, &bigRun}) {
            const std::string& file = run == &smallRun ? small : big;
            auto r = tavolix::bench::RunProgram(
                binary, {"search", "--jobs", "1", "--terms-file", terms, file});
            if (r.exitCode != 0 && r.exitCode != 1) {
                std::fprintf(stderr, "search of %s failed: exit %d\n", file.c_str(), r.exitCode);
                failed = true;
            }
            if (round == 0) run->seconds = r.seconds;
            tavolix::bench::KeepBest(*run, r);
        }
    }
    double smallMb = static_cast<double>(smallRun.maxRssKb) / 1024.0;
    double bigMb = static_cast<double>(bigRun.maxRssKb) / 1024.0;
    std::printf("%-36s %8.1f MB file  %7.1f MB peak  %6.2f s\n", "search, 1,000-row .xls",
                static_cast<double>(fs::file_size(small)) / 1e6, smallMb, smallRun.seconds);
    std::printf("%-36s %8.1f MB file  %7.1f MB peak  %6.2f s\n", "search, 130,000-row .xls",
                static_cast<double>(fs::file_size(big)) / 1e6, bigMb, bigRun.seconds);
    bool met = bigMb <= kTargetMb;
    std::printf("peak of the large file <= %.0f MB: %s\n", kTargetMb, met ? "met" : "NOT met");
    return failed || !met ? 1 : 0;
}
