// What the benchmarks share: the generated corpus of business-like workbooks, and running the
// tavolix program as a child process with its time and peak memory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavolix::bench {

inline constexpr int kBigRows = 100000;
inline constexpr int kColumns = 20;
inline constexpr int kBigFiles = 3;
inline constexpr int kSmallFiles = 400;
inline constexpr int kSmallRows = 1000;

// Generates the corpus once into `root` (kept between runs): big/ with kBigFiles workbooks of
// kBigRows rows, many/ with kSmallFiles of kSmallRows, small.xlsx, and the term files
// terms1.txt and terms1000.txt.
void MakeCorpus(const std::filesystem::path& root);

// The files of a folder, sorted.
std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder);

struct ProgramRun {
    double seconds = 0;
    long maxRssKb = 0;
    int exitCode = 0;  // -1 when the child did not exit normally
};

// Runs `binary` with `args`, standard output and error to /dev/null.
ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args);

// Keeps the fastest time and the highest memory of the runs of one measure.
void KeepBest(ProgramRun& best, const ProgramRun& run);

}  // namespace tavolix::bench
