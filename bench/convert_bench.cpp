// Conversion to text against searching the same files, measured in one run on the generated
// corpus (see corpus.h), with the gain of two jobs and the peak memory:
//   convert_bench TAVOLIX_BINARY [CORPUS_DIR]
// The corpus is generated into CORPUS_DIR (kept between runs) or a temporary folder; the text
// files go to a folder beside it and are removed after each run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"

namespace fs = std::filesystem;
using namespace tavolix::bench;

namespace {

// Times the given program's convert command against its search command on the same generated
// workbooks and prints the times, ratios and peak memory. main first makes sure the corpus exists,
// then starts the program once per measure and round through Search or Convert. Both hand over to
// RunProgram, and KeepBest folds the result into that measure's own record. Convert empties, fills
// and removes one output folder that all conversions share, so the runs must follow one another
// and never overlap.
ProgramRun Search(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), "search");
    ProgramRun run = RunProgram(binary, args);
    // Exit codes 0 and 1 both count as a finished search. RunProgram gives -1 for a child that did
    // not exit normally and 127 when the binary could not be executed.
    if (run.exitCode < 0 || run.exitCode > 1)
        std::fprintf(stderr, "search failed: exit %d\n", run.exitCode);
    return run;
}

// Converts into an empty `out`, then measures what was written and removes it.
ProgramRun Convert(const std::string& binary, const fs::path& out, std::vector<std::string> args,
                   std::uintmax_t* bytes = nullptr) {
    // Files left by an interrupted run would otherwise be added to the size measured below.
    fs::remove_all(out);
    fs::create_directories(out);
    args.insert(args.begin(), {"convert", "--out", out.string()});
    ProgramRun run = RunProgram(binary, args);
    if (run.exitCode != 0) std::fprintf(stderr, "convert failed: exit %d\n", run.exitCode);
    // The sizes are read after the child has ended, so this walk is not part of the measured time,
    // and before the folder is removed.
    if (bytes) {
        *bytes = 0;
        for (const auto& e : fs::directory_iterator(out)) *bytes += e.file_size();
    }
    fs::remove_all(out);
    return run;
}

// As in search_bench: every measure several times, interleaved, the best run of each kept.
constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: convert_bench TAVOLIX_BINARY [CORPUS_DIR]\n");
        return 2;
    }
    const std::string binary = argv[1];
    fs::path root =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavolix-bench-corpus";
    MakeCorpus(root);
    // Appended to the string, since the path operator / would put the folder inside the corpus:
    // /tmp/x becomes /tmp/x-converted.
    const fs::path out = root.string() + "-converted";

    // Sorted by FilesOf, so front() names the same workbook in every round and every run.
    const std::vector<fs::path> big = FilesOf(root / "big");
    const std::string bigDir = (root / "big").string(), manyDir = (root / "many").string();
    const std::string terms1000 = (root / "terms1000.txt").string();

    std::uintmax_t bigBytes = 0;
    // 1e18 seconds lies above the limit by which KeepBest recognises a record without a run, and
    // the zero memory gives way to the first real peak.
    const ProgramRun none{1e18, 0, 0};
    ProgramRun search = none, convert = none, convertUtf8 = none, manySearch = none, manyOne = none,
               manyTwo = none, small = none, bigOne = none, oneBookOne = none, oneBookTwo = none;
    // One run of each measure per round spreads a slow spell of the machine over all of them,
    // which keeps the ratios comparable.
    for (int round = 0; round < kRounds; ++round) {
        KeepBest(search, Search(binary, {"--jobs", "1", "--terms-file", terms1000, bigDir}));
        KeepBest(convert, Convert(binary, out, {"--jobs", "1", bigDir}, &bigBytes));
        KeepBest(convertUtf8, Convert(binary, out, {"--jobs", "1", "--encoding", "utf-8", bigDir}));
        KeepBest(manySearch, Search(binary, {"--jobs", "1", "--terms-file", terms1000, manyDir}));
        KeepBest(manyOne, Convert(binary, out, {"--jobs", "1", manyDir}));
        KeepBest(manyTwo, Convert(binary, out, {"--jobs", "2", manyDir}));
        KeepBest(oneBookOne, Convert(binary, out, {"--jobs", "1", big.front().string()}));
        KeepBest(oneBookTwo, Convert(binary, out, {"--jobs", "2", big.front().string()}));
    }
    // These two are read only for their peak memory, so they stay outside the rounds.
    KeepBest(small, Convert(binary, out, {"--jobs", "1", (root / "small.xlsx").string()}));
    KeepBest(bigOne, Convert(binary, out, {"--jobs", "1", big.front().string()}));

    // 3 workbooks x 100,000 rows x 20 columns make 6,000,000 cells, so a run of 2 s prints as 3.0
    // M cells/s.
    const double cells = static_cast<double>(kBigFiles) * kBigRows * kColumns;
    std::printf(
        "corpus: %d workbooks of %d rows x %d columns (%.0f MB of text), %d small workbooks\n",
        kBigFiles, kBigRows, kColumns, static_cast<double>(bigBytes) / 1e6, kSmallFiles);
    std::printf("%-44s %9.3f s  %6.1f M cells/s\n", "search, 1000 terms, 1 job", search.seconds,
                cells / search.seconds / 1e6);
    std::printf("%-44s %9.3f s  %6.1f M cells/s\n", "convert, GB18030, 1 job", convert.seconds,
                cells / convert.seconds / 1e6);
    std::printf("%-44s %9.3f s  %6.1f M cells/s\n", "convert, UTF-8, 1 job", convertUtf8.seconds,
                cells / convertUtf8.seconds / 1e6);
    std::printf("%-44s %9.3f   (target <= 1.50)\n", "convert / search",
                convert.seconds / search.seconds);
    std::printf("%-44s %9.3f s\n", "many files, search 1000 terms, 1 job", manySearch.seconds);
    std::printf("%-44s %9.3f s  %5.2fx search\n", "many files, convert, 1 job", manyOne.seconds,
                manyOne.seconds / manySearch.seconds);
    // The time of one job over that of two: 4 s against 2 s prints as 2.00x.
    std::printf("%-44s %9.3f s  speed-up %.2fx (target close to 2)\n",
                "many files, convert, 2 jobs", manyTwo.seconds, manyOne.seconds / manyTwo.seconds);
    std::printf("%-44s %9.3f s\n", "one 100,000-row workbook, convert, 1 job", oneBookOne.seconds);
    std::printf("%-44s %9.3f s  speed-up %.2fx\n", "one 100,000-row workbook, convert, 2 jobs",
                oneBookTwo.seconds, oneBookOne.seconds / oneBookTwo.seconds);
    // The peak is held in kilobytes, hence the division by 1024.
    std::printf("%-44s %9.1f MB\n", "peak memory, one small workbook", small.maxRssKb / 1024.0);
    std::printf("%-44s %9.1f MB  (target < 100)\n", "peak memory, one 100,000-row workbook",
                bigOne.maxRssKb / 1024.0);
    return 0;
}
