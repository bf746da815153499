// Search speed and memory against the floor of merely inflating the same sheet parts with zlib,
// measured in one run on a generated corpus:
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

struct Floor {
    double seconds = 1e18;
    double cpuSeconds = 1e18;
    std::uint64_t bytes = 0;
};

// Opens every workbook, reads its zip directory and inflates its sheet and shared-string parts
// with zlib, in the reader's 64 KB reads and 128 KB pieces, state and buffers kept from part to
// part: what any streaming reader must do.
void InflateFloor(const std::vector<fs::path>& files, Floor& best) {
    const double cpu = ProcessCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    for (const auto& f : files) {
        auto source = tavolix::OpenFileSource(f.string(), nullptr);
        tavolix::ZipReader zip;
        zip.SetInflate(tavolix::ZipReader::Inflate::Zlib);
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
    best.seconds = std::min(best.seconds, Seconds(start));
    best.cpuSeconds = std::min(best.cpuSeconds, ProcessCpuSeconds() - cpu);
    best.bytes = bytes;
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

void Line(const char* what, const ProgramRun& run, const Floor& floor) {
    std::printf("%-40s %7.3f s wall %5.2fx  %7.3f s CPU %5.2fx floor\n", what, run.seconds,
                run.seconds / floor.seconds, run.cpuSeconds, run.cpuSeconds / floor.cpuSeconds);
}

void FloorLine(const char* what, const Floor& floor) {
    std::printf("%-40s %7.3f s wall        %7.3f s CPU  (%.0f MB of XML)\n", what, floor.seconds,
                floor.cpuSeconds, static_cast<double>(floor.bytes) / 1e6);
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

    const std::vector<fs::path> big = FilesOf(root / "big"), many = FilesOf(root / "many"),
                                tiny = FilesOf(root / "tiny");
    const std::vector<fs::path> oneBig = {big.front()};
    const std::string bigDir = (root / "big").string(), manyDir = (root / "many").string(),
                      tinyDir = (root / "tiny").string(), oneBigFile = big.front().string();
    const std::string terms1 = (root / "terms1.txt").string(),
                      terms1000 = (root / "terms1000.txt").string();

    Floor bigFloor, oneFloor, manyFloor, tinyFloor;
    const ProgramRun none{1e18, 0, 0};
    ProgramRun one = none, thousand = none, oneBigOne = none, oneBigTwo = none, manyOne = none,
               manyTwo = none, tinyOne = none, tinyTwo = none, small = none, bigPeak = none;
    auto search = [&](ProgramRun& best, const char* jobs, const std::string& terms,
                      const std::string& target) {
        KeepBest(best, Search(binary, {"--jobs", jobs, "--terms-file", terms, target}));
    };
    for (int round = 0; round < kRounds; ++round) {
        InflateFloor(big, bigFloor);
        search(one, "1", terms1, bigDir);
        search(thousand, "1", terms1000, bigDir);
        InflateFloor(oneBig, oneFloor);
        search(oneBigOne, "1", terms1000, oneBigFile);
        search(oneBigTwo, "2", terms1000, oneBigFile);
        InflateFloor(tiny, tinyFloor);
        search(tinyOne, "1", terms1000, tinyDir);
        search(tinyTwo, "2", terms1000, tinyDir);
        InflateFloor(many, manyFloor);
        search(manyOne, "1", terms1000, manyDir);
        search(manyTwo, "2", terms1000, manyDir);
    }
    search(small, "1", terms1000, (root / "small.xlsx").string());
    search(bigPeak, "1", terms1000, oneBigFile);

    const double cells = static_cast<double>(kBigFiles) * kBigRows * kColumns;
    std::printf("corpus: %d workbooks of %d rows x %d columns; %d of %d rows; %d of %d rows\n",
                kBigFiles, kBigRows, kColumns, kSmallFiles, kSmallRows, kTinyFiles, kTinyRows);
    std::printf("best of %d interleaved rounds; floor = zlib inflating the same parts\n\n",
                kRounds);
    FloorLine("floor, 3 big workbooks", bigFloor);
    Line("search, 1 term, 1 job", one, bigFloor);
    Line("search, 1000 terms, 1 job", thousand, bigFloor);
    std::printf("  %.1f M cells/s; 1000 terms / 1 term: CPU %.3f (target <= 1.10)\n\n",
                cells / thousand.seconds / 1e6, thousand.cpuSeconds / one.cpuSeconds);
    FloorLine("floor, one 100,000-row workbook", oneFloor);
    Line("one workbook, 1000 terms, 1 job", oneBigOne, oneFloor);
    Line("one workbook, 1000 terms, 2 jobs", oneBigTwo, oneFloor);
    std::printf("  targets: 1 job <= 1.4x floor CPU; 2 jobs <= 1.0x floor wall\n\n");
    FloorLine("floor, 300 small workbooks", tinyFloor);
    Line("300 small, 1000 terms, 1 job", tinyOne, tinyFloor);
    Line("300 small, 1000 terms, 2 jobs", tinyTwo, tinyFloor);
    std::printf("  target: 1 job <= 3x floor CPU; 2 jobs %.2fx faster than 1 (wall)\n\n",
                tinyOne.seconds / tinyTwo.seconds);
    FloorLine("floor, 400 workbooks of 1,000 rows", manyFloor);
    Line("400 files, 1000 terms, 1 job", manyOne, manyFloor);
    Line("400 files, 1000 terms, 2 jobs", manyTwo, manyFloor);
    std::printf("  2 jobs %.2fx faster than 1 (wall; target >= 1.8)\n\n",
                manyOne.seconds / manyTwo.seconds);
    std::printf("%-40s %7.1f MB\n", "peak memory, one small workbook", small.maxRssKb / 1024.0);
    std::printf("%-40s %7.1f MB  (target < 100)\n", "peak memory, one 100,000-row workbook",
                bigPeak.maxRssKb / 1024.0);
    return 0;
}
