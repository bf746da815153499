// Peak memory of searches whose hits are many and large, against the target of 200 MB: small
// workbooks whose cells all refer to a few long shared strings, so that a 200 KB file makes
// gigabytes of result rows. Each search prints its rows to /dev/null, as a script would read
// them.
//   hit_memory TAVOLIX_BINARY [WORK_DIR]
// Exits with 1 when a search fails or exceeds the target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;
using tavolix::testing::BuildXlsx;
using tavolix::testing::WriteBytes;
using tavolix::testing::XlsxLayout;
using tavolix::testing::XlsxSheet;

namespace {

constexpr double kTargetMb = 200;

std::string Column(int c) {
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// Every cell of a rows x columns sheet refers to one of the shared strings.
std::string HitBomb(int rows, int columns, const std::vector<std::string>& strings) {
    XlsxLayout layout;
    layout.sharedStrings = strings;
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        std::string rs = std::to_string(r);
        data += "<row r=\"" + rs + "\">";
        for (int c = 0; c < columns; ++c)
            data += "<c r=\"" + Column(c) + rs + "\" t=\"s\"><v>" +
                    std::to_string((r + c) % strings.size()) + "</v></c>";
        data += "</row>";
    }
    layout.sheets.push_back(XlsxSheet{"S", std::move(data)});
    return BuildXlsx(layout);
}

struct Run {
    int status = 0;
    double seconds = 0;
    double peakMb = 0;
};

Run Search(const std::string& binary, std::vector<std::string> args) {
    args.insert(args.begin(), {binary, "search"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    Run run;
    struct rusage usage {};
    ::wait4(pid, &run.status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hit_memory TAVOLIX_BINARY [WORK_DIR]\n");
        return 2;
    }
    const std::string binary = argv[1];
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavolix-hits";
    fs::create_directories(dir);
    // 50,000 hits of about 30 KB each; 40,000 whole-row hits on rows of 20 cells of 2 KB.
    const std::string wide = (dir / "wide.xlsx").string(), rows = (dir / "rows.xlsx").string(),
                      rows2 = (dir / "rows2.xlsx").string(), quiet = (dir / "quiet.xlsx").string();
    tavolix::bench::GenerateInChild([&] {
        WriteBytes(wide, HitBomb(1000, 50, {std::string(30000, 'a'), std::string(29000, 'a')}));
        const std::string rowBomb =
            HitBomb(2000, 20, {std::string(2000, 'a'), std::string(1999, 'a')});
        WriteBytes(rows, rowBomb);
        WriteBytes(rows2, rowBomb);
        WriteBytes(quiet, HitBomb(10, 5, {"b"}));
    });

    struct Measure {
        const char* name;
        std::vector<std::string> args;
    } measures[] = {
        {"baseline: no hits", {"--term", "a", quiet}},
        {"contains, 50,000 hits of 30 KB", {"--term", "a", wide}},
        {"exact, ignore case, 25,000 hits",
         {"--exact", "--ignore-case", "--term", std::string(30000, 'A'), wide}},
        {"whole row, 40,000 hits of 40 KB", {"--whole-row", "--term", "a", rows}},
        {"whole row, 2 files, 2 jobs", {"--whole-row", "--jobs", "2", "--term", "a", rows, rows2}},
        {"contains, 2 files, 2 jobs", {"--jobs", "2", "--term", "a", wide, rows}},
    };
    std::printf("files: %s %.0f KB, %s %.0f KB\n", wide.c_str(),
                static_cast<double>(fs::file_size(wide)) / 1024, rows.c_str(),
                static_cast<double>(fs::file_size(rows)) / 1024);
    int failures = 0;
    double baseline = 0;
    for (const auto& m : measures) {
        Run run = Search(binary, m.args);
        bool ok = WIFEXITED(run.status) && WEXITSTATUS(run.status) <= 1;
        if (baseline == 0) baseline = run.peakMb;
        bool withinTarget = run.peakMb < kTargetMb;
        std::printf("%-36s peak %7.1f MB (%5.1fx baseline)  %6.2f s  %s\n", m.name, run.peakMb,
                    run.peakMb / baseline, run.seconds,
                    !ok            ? "FAILED"
                    : withinTarget ? "within target"
                                   : "OVER TARGET");
        failures += !ok || !withinTarget;
    }
    std::printf("target: peak < %.0f MB whatever the hits\n", kTargetMb);
    return failures ? 1 : 0;
}
