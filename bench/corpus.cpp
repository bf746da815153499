// The benchmarks' generated corpus and child-process runs.
#include "corpus.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/xlsx_builder.h"

namespace fs = std::filesystem;

namespace tavolix::bench {

namespace {

using testing::BuildXlsx;
using testing::WriteBytes;
using testing::XlsxLayout;
using testing::XlsxSheet;

// Rows mixing shared strings, inline strings, numbers and dates, as exported business tables do.
XlsxLayout MakeWorkbook(int rows, int seed) {
    XlsxLayout layout;
    layout.cellXfNumFmtIds = {0, 14};  // xf 1 is a date
    // The count must match the 500 passed to BusinessRows below, whose indexes run from 0 to 499;
    // with fewer strings some cells would point at none. Entry 3 reads "客户3 name 21".
    for (int i = 0; i < 500; ++i)
        layout.sharedStrings.push_back("客户" + std::to_string(i) + " name " +
                                       std::to_string(i * 7));
    layout.sheets.push_back(XlsxSheet{"数据", BusinessRows(rows, kColumns, seed, 500, true)});
    return layout;
}

// The steady clock does not jump when the system time is set, so a difference cannot turn
// negative.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

std::string Id(int n) {
    // Room for any int: "ID", at most 11 characters with the sign, and the terminator. 12345 gives
    // ID0012345.
    char buf[16];
    std::snprintf(buf, sizeof buf, "ID%07d", n);
    return buf;
}

std::string BusinessRows(int rows, int columns, int seed, int sharedStrings, bool idsFirst) {
    // Only the first two kinds of each five columns trade places; the other three stay where they
    // are.
    const int idColumn = idsFirst ? 0 : 1;
    std::string data;
    // About 40 bytes a cell, multiplied as size_t. This is only an estimate that saves regrowing a
    // large string; longer rows still fit.
    data.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * 40);
    for (int r = 1; r <= rows; ++r) {
        std::string rs = std::to_string(r);
        data += "<row r=\"" + rs + "\">";
        for (int c = 0; c < columns; ++c) {
            std::string ref = std::string(1, static_cast<char>('A' + c)) + rs;
            // Depends on nothing but row, column and seed, so the same arguments give the same
            // sheet. Row 1, column 0, seed 0 gives 31, written as ID0000031. The modulus keeps the
            // value within the seven digits of Id.
            int v = (r * 31 + c * 17 + seed * 101) % 1000003;
            const int kind = c % 5;
            // Tested before the shared strings: with idsFirst false, kind 1 is taken here and kind
            // 0 falls through to the next branch.
            if (kind == idColumn) {
                data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + Id(v) + "</t></is></c>";
            } else if (kind < 2) {
                data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(v % sharedStrings) +
                        "</v></c>";
            } else if (kind == 2) {
                // The column number serves as the decimals: row 1, column 2, seed 0 has v = 31 +
                // 34 = 65 and gives 65.2.
                data += "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "." + std::to_string(c) +
                        "</v></c>";
            } else if (kind == 3) {
                // Serial days from 40000 to 44999, which are dates from 2009 to 2023; s="1"
                // selects the date format set up in MakeWorkbook.
                data += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + v % 5000) +
                        "</v></c>";
            } else {
                data += "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "</v></c>";
            }
        }
        data += "</row>";
    }
    return data;
}

namespace {

// Works in two parts, each ending with its own marker file. A part that was interrupted has no
// marker and is written again by the next run.
void GenerateCorpus(const fs::path& root) {
    // Added to corpora generated before it.
    if (!fs::exists(root / "tiny-done")) {
        fs::create_directories(root / "tiny");
        // Seeds from 1000 up keep these sheets different from those of big/ (0 to 2) and many/ (10
        // to 409).
        for (int i = 0; i < kTinyFiles; ++i)
            WriteBytes((root / "tiny" / ("tiny" + std::to_string(i) + ".xlsx")).string(),
                       BuildXlsx(MakeWorkbook(kTinyRows, i + 1000)));
        std::ofstream(root / "tiny-done") << "ok";
    }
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
    // Multiples of 997 from 0 to 996003, all below the 1000003 that bounds the values in the
    // sheets.
    for (int i = 0; i < 1000; ++i) terms << Id(i * 997) << "\r\n";
    // Closed by hand so that the terms are written out before the marker; the destructor would do
    // it only after.
    terms.close();
    std::ofstream(root / "done") << "ok";
}

}  // namespace

void GenerateInChild(const std::function<void()>& generate) {
    // Text still buffered here would be copied into the child by the fork and printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        generate();
        // _exit does not flush the C streams, so what `generate` printed has to be flushed first.
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    // A failed fork is tested first, so waitpid is never called with -1, which would wait for any
    // child. The status is looked at only once waitpid has filled it.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "generating the benchmark's files failed\n");
        std::exit(2);
    }
}

void MakeCorpus(const fs::path& root) {
    // Saves the fork when both parts are there already.
    if (fs::exists(root / "tiny-done") && fs::exists(root / "done")) return;
    GenerateInChild([&] { GenerateCorpus(root); });
}

std::vector<fs::path> FilesOf(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    // A directory is listed in no particular order. The sort is by text, so small10.xlsx comes
    // before small2.xlsx.
    std::sort(files.begin(), files.end());
    return files;
}

ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args) {
    // Owns the strings that argv points into, so it must be complete before the pointers are taken
    // and must outlive the fork. The binary itself becomes argv[0].
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started before the fork, so the time includes creating the process and loading the program.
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
    // wait4 returns the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would mix
    // in the children that ran before.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    ProgramRun run;
    run.seconds = Seconds(start);
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKb = usage.ru_maxrss;
    // A child ended by a signal has no exit code to read.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each field is folded on its own, so the record can mix runs: 2.0 s with 60 MB and 1.8 s with 50
// MB leave 1.8 s and 60 MB. The exit code is not carried over.
void KeepBest(ProgramRun& best, const ProgramRun& run) {
    // A best that has not seen a run yet holds a huge time and no CPU.
    const bool first = best.seconds >= 1e17;
    best.cpuSeconds = first ? run.cpuSeconds : std::min(best.cpuSeconds, run.cpuSeconds);
    best.seconds = std::min(best.seconds, run.seconds);
    best.maxRssKb = std::max(best.maxRssKb, run.maxRssKb);
}

// Covers all threads of the process; the difference between two calls is the cost of the work
// between them.
double ProcessCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace tavolix::bench
