// Search speed and memory against the floor of merely inflating the same sheet parts, measured in
// one run on a generated corpus:
//   search_bench TAVOLIX_BINARY [CORPUS_DIR]
// The corpus is generated into CORPUS_DIR (kept between runs) or a temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "platform/byte_source.h"
#include "platform/zip_archive.h"

namespace fs = std::filesystem;
using namespace tavolix::bench;

namespace {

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

ProgramRun Search(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), "search");
    ProgramRun run = RunProgram(binary, args);
    if (run.exitCode < 0 || run.exitCode > 1)
        std::fprintf(stderr, "search failed: exit %d\n", run.exitCode);
    return run;
}

// Every measure is run this many times, the runs of different measures interleaved, and the
// best run of each kept: this keeps other load on the machine (often a virtual machine whose
// neighbours slow it for seconds at a time) out of the figures and out of their ratios.
constexpr int kRounds = 5;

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

    const std::vector<fs::path> big = FilesOf(root / "big");
    const std::string bigDir = (root / "big").string(), manyDir = (root / "many").string();
    const std::string terms1 = (root / "terms1.txt").string(),
                      terms1000 = (root / "terms1000.txt").string();

    std::uint64_t xmlBytes = 0;
    double floor = 1e18;
    ProgramRun one{1e18, 0}, thousand{1e18, 0}, manyOne{1e18, 0}, manyTwo{1e18, 0}, small{1e18, 0},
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
