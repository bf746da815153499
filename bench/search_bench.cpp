// Search speed and memory against the floor of merely inflating the same sheet parts, measured in
// one run on a generated corpus:
//   search_bench TAVOLIX_BINARY [CORPUS_DIR]
// The corpus is generated into CORPUS_DIR (kept between runs) or a temporary folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/zip_archive.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;
using tavolix::testing::BuildXlsx;
using tavolix::testing::WriteBytes;
using tavolix::testing::XlsxSheet;
using tavolix::testing::XlsxSpec;

namespace {

constexpr int kBigRows = 100000;
constexpr int kColumns = 20;
constexpr int kBigFiles = 3;
constexpr int kSmallFiles = 400;
constexpr int kSmallRows = 1000;

std::string Id(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "ID%07d", n);
    return buf;
}

std::string Col(int c) { return std::string(1, static_cast<char>('A' + c)); }

// Rows mixing shared strings, inline strings, numbers and dates, as exported business tables do.
XlsxSpec MakeWorkbook(int rows, int seed) {
    XlsxSpec layout;
    layout.cellXfNumFmtIds = {0, 14};  // xf 1 is a date
    for (int i = 0; i < 500; ++i)
        layout.sharedStrings.push_back("客户" + std::to_string(i) + " name " +
                                       std::to_string(i * 7));
    std::string data;
    data.reserve(static_cast<std::size_t>(rows) * kColumns * 40);
    for (int r = 1; r <= rows; ++r) {
        std::string rs = std::to_string(r);
        data += "<row r=\"" + rs + "\">";
        for (int c = 0; c < kColumns; ++c) {
            std::string ref = Col(c) + rs;
            int v = (r * 31 + c * 17 + seed * 101) % 1000003;
            switch (c % 5) {
                case 0:
                    data +=
                        "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + Id(v) + "</t></is></c>";
                    break;
                case 1:
                    data +=
                        "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(v % 500) + "</v></c>";
                    break;
                case 2:
                    data += "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "." +
                            std::to_string(c) + "</v></c>";
                    break;
                case 3:
                    data += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + v % 5000) +
                            "</v></c>";
                    break;
                default:
                    data += "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "</v></c>";
                    break;
            }
        }
        data += "</row>";
    }
    layout.sheets.push_back(XlsxSheet{"数据", std::move(data)});
    return layout;
}

void MakeCorpus(const fs::path& root) {
    if (fs::exists(root / "done")) return;
    fs::create_directories(root / "big");
    fs::create_directories(root / "many");
    std::fprintf(stderr, "generating corpus in %s\n", root.c_str());
    for (int i = 0; i < kBigFiles; ++i)
        WriteBytes((root / "big" / ("big" + std::to_string(i) + ".xlsx")).string(),
                   BuildXlsx(MakeWorkbook(kBigRows, i)));
    for (int i = 0; i < kSmallFiles; ++i)
        WriteBytes((root / "many" / ("small" + std::to_string(i) + ".xlsx")).string(),
                   BuildXlsx(MakeWorkbook(kSmallRows, i + 10)));
    WriteBytes((root / "small.xlsx").string(), BuildXlsx(MakeWorkbook(kSmallRows, 99)));
    std::ofstream(root / "terms1.txt") << Id(12345) << "\r\n";
    std::ofstream terms(root / "terms1000.txt");
    for (int i = 0; i < 1000; ++i) terms << Id(i * 997) << "\r\n";
    terms.close();
    std::ofstream(root / "done") << "ok";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Inflates every sheet and shared-string part of the workbooks: what any reader must do.
double InflateFloor(const std::vector<fs::path>& files, std::uint64_t& bytes) {
    auto start = std::chrono::steady_clock::now();
    bytes = 0;
    for (const auto& f : files) {
        auto source = tavolix::OpenFileSource(f.string(), nullptr);
        tavolix::ZipReader zip;
        if (!source || zip.Open(*source)) continue;
        for (const auto& e : zip.Entries()) {
            if (e.name.rfind("xl/worksheets/", 0) != 0 && e.name != "xl/sharedStrings.xml")
                continue;
            zip.Stream(e, [&](std::string_view chunk) {
                bytes += chunk.size();
                return true;
            });
        }
    }
    return Seconds(start);
}

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
};

Run Search(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> all = {binary, "search"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = Seconds(start);
    run.maxRssKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        std::fprintf(stderr, "search failed: status %d\n", status);
    return run;
}

// Every measure is run this many times, the runs of different measures interleaved, and the
// best run of each kept: this keeps other load on the machine (often a virtual machine whose
// neighbours slow it for seconds at a time) out of the figures and out of their ratios.
constexpr int kRounds = 5;

void KeepBest(Run& best, const Run& r) {
    best.seconds = std::min(best.seconds, r.seconds);
    best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_bench TAVOLIX_BINARY [CORPUS_DIR]\n");
        return 2;
    }
    const std::string binary = argv[1];
    fs::path root =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavolix-bench-corpus";
    MakeCorpus(root);

    std::vector<fs::path> big, many;
    for (const auto& e : fs::directory_iterator(root / "big")) big.push_back(e.path());
    for (const auto& e : fs::directory_iterator(root / "many")) many.push_back(e.path());
    const std::string bigDir = (root / "big").string(), manyDir = (root / "many").string();
    const std::string terms1 = (root / "terms1.txt").string(),
                      terms1000 = (root / "terms1000.txt").string();

    std::uint64_t xmlBytes = 0;
    double floor = 1e18;
    Run one{1e18, 0}, thousand{1e18, 0}, manyOne{1e18, 0}, manyTwo{1e18, 0}, small{1e18, 0},
        bigOne{1e18, 0};
    for (int round = 0; round < kRounds; ++round) {
        floor = std::min(floor, InflateFloor(big, xmlBytes));
        KeepBest(one, Search(binary, {"--jobs", "1", "--terms-file", terms1, bigDir}));
        KeepBest(thousand, Search(binary, {"--jobs", "1", "--terms-file", terms1000, bigDir}));
        KeepBest(manyOne, Search(binary, {"--jobs", "1", "--terms-file", terms1000, manyDir}));
        KeepBest(manyTwo, Search(binary, {"--jobs", "2", "--terms-file", terms1000, manyDir}));
    }
    KeepBest(small, Search(binary, {"--jobs", "1", "--terms-file", terms1000,
                                    (root / "small.xlsx").string()}));
    KeepBest(bigOne,
             Search(binary, {"--jobs", "1", "--terms-file", terms1000, big.front().string()}));

    const double cells = static_cast<double>(kBigFiles) * kBigRows * kColumns;
    std::printf(
        "corpus: %d workbooks of %d rows x %d columns (%.0f MB of sheet XML), %d small workbooks\n",
        kBigFiles, kBigRows, kColumns, static_cast<double>(xmlBytes) / 1e6, kSmallFiles);
    std::printf("%-44s %9.3f s\n", "inflate floor (same parts, zlib)", floor);
    std::printf("%-44s %9.3f s  %5.2fx floor  %6.1f M cells/s\n", "search, 1 term, 1 job",
                one.seconds, one.seconds / floor, cells / one.seconds / 1e6);
    std::printf("%-44s %9.3f s  %5.2fx floor  %6.1f M cells/s\n", "search, 1000 terms, 1 job",
                thousand.seconds, thousand.seconds / floor, cells / thousand.seconds / 1e6);
    std::printf("%-44s %9.3f   (target <= 1.10)\n", "1000 terms / 1 term",
                thousand.seconds / one.seconds);
    std::printf("%-44s %9.3f   (target <= 1.50)\n", "1000 terms / inflate floor",
                thousand.seconds / floor);
    std::printf("%-44s %9.3f s\n", "many files, 1000 terms, 1 job", manyOne.seconds);
    std::printf("%-44s %9.3f s  speed-up %.2fx (target close to 2)\n",
                "many files, 1000 terms, 2 jobs", manyTwo.seconds,
                manyOne.seconds / manyTwo.seconds);
    std::printf("%-44s %9.1f MB\n", "peak memory, one small workbook", small.maxRssKb / 1024.0);
    std::printf("%-44s %9.1f MB  (target < 100)\n", "peak memory, one 100,000-row workbook",
                bigOne.maxRssKb / 1024.0);
    return 0;
}
