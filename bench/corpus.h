// What the benchmarks share: the generated corpus of business-like workbooks, and running the
// tavolix program as a child process with its time and peak memory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavolix::bench {

inline constexpr int kBigRows = 100000;
inline constexpr int kColumns = 20;
inline constexpr int kBigFiles = 3;
inline constexpr int kSmallFiles = 400;
inline constexpr int kSmallRows = 1000;
// Folders of many small workbooks, where what a reader pays per file and per part weighs most.
inline constexpr int kTinyFiles = 300;
inline constexpr int kTinyRows = 100;

// "ID" and n in seven digits: the codes the generated workbooks hold and the term files name.
std::string Id(int n);

// The inner XML of <sheetData> for `rows` rows of `columns` columns (at most 26), as exported
// business tables are: in every five columns an ID code as inline text and an index below
// `sharedStrings` into the shared strings (in this order when `idsFirst`, else the other way
// round), a decimal number, a date (cell format 1) and a whole number. `seed` varies the values.
std::string BusinessRows(int rows, int columns, int seed, int sharedStrings, bool idsFirst);

// Runs `generate` in a child process and waits for it (exits the program when it fails): a
// child's peak memory counts what its parent held at the fork, so files built in this process
// would weigh on every program measured after them.
void GenerateInChild(const std::function<void()>& generate);

// Generates the corpus once into `root` (kept between runs): big/ with kBigFiles workbooks of
// kBigRows rows, many/ with kSmallFiles of kSmallRows, tiny/ with kTinyFiles of kTinyRows,
// small.xlsx, and the term files terms1.txt and terms1000.txt.
void MakeCorpus(const std::filesystem::path& root);

// The files of a folder, sorted.
std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder);

struct ProgramRun {
    double seconds = 0;  // wall time
    long maxRssKb = 0;
    int exitCode = 0;       // -1 when the child did not exit normally
    double cpuSeconds = 0;  // user + system time of the child
};

// Runs `binary` with `args`, standard output and error to /dev/null.
ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args);

// Keeps the fastest time, the least CPU and the highest memory of the runs of one measure.
void KeepBest(ProgramRun& best, const ProgramRun& run);

// CPU time (user + system) this process has used so far.
double ProcessCpuSeconds();

}  // namespace tavolix::bench
