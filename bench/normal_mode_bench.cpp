// Normal-mode search of 20 small workbooks through LibreOffice: 2 jobs (two offices) against
// 1 job (one office), measured in the same run:
//   normal_mode_bench [ROUNDS]
// - warm: every office already started, as in a second search, or after the office start that
//   both runs pay alike; the rounds of 1 and 2 jobs interleaved, best and median kept;
// - cold: the further office started by the run itself, beside the first office's reading.
// The machine's load average is printed before and after: a busy machine slows both sides.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/xlsx_builder.h"

#ifdef TAVOLIX_HAVE_OFFICE
#include "platform/office/libreoffice_backend.h"
#include "search/office_pool.h"
#include "search/search_run.h"
#endif

namespace {

constexpr int kFiles = 20;
constexpr int kRows = 200;
constexpr int kColumns = 10;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Texts, whole numbers and decimals, as an exported list has them.
std::vector<std::string> MakeBooks(const std::string& dir) {
    std::vector<std::string> paths;
    for (int f = 0; f < kFiles; ++f) {
        std::string data;
        for (int r = 1; r <= kRows; ++r) {
            data += "<row r=\"" + std::to_string(r) + "\">";
            for (int c = 0; c < kColumns; ++c) {
                const std::string ref =
                    std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
                if (c % 3 == 0) {
                    data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>NO-" + std::to_string(f) +
                            "-" + std::to_string(r * 7 + c) + "</t></is></c>";
                } else {
                    data += "<c r=\"" + ref + "\"><v>" + std::to_string(r * c) +
                            (c % 3 == 2 ? ".25" : "") + "</v></c>";
                }
            }
            data += "</row>";
        }
        tavolix::testing::XlsxLayout def;
        def.application = "Microsoft Excel";
        def.sheets.push_back({"Data", data});
        char name[32];
        std::snprintf(name, sizeof name, "/book%02d.xlsx", f);
        paths.push_back(dir + name);
        tavolix::testing::WriteBytes(paths.back(), tavolix::testing::BuildXlsx(def));
    }
    return paths;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifndef TAVOLIX_HAVE_OFFICE
    (void)argc;
    (void)argv;
    std::printf("skipped: built without the office bridge\n");
    return 0;
#else
    using namespace tavolix;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("load average before: %s\n", LoadAverage().c_str());
    SearchRequest request;
    request.files = MakeBooks(testing::MakeTempDir());
    request.options.mode = SearchMode::Normal;
    request.terms = BuildSearchTerms("NO-1-7", false);

    const AutomationFactory make = [] { return std::make_unique<LibreOfficeBackend>(); };
    auto start = std::chrono::steady_clock::now();
    LibreOfficeBackend shared;
    if (!shared.StartApplication()) {
        std::printf("skipped: %s\n", shared.LastError().c_str());
        return 0;
    }
    std::printf("office start: %.2f s\n", Seconds(start));
    OfficePool warmPool(make);
    start = std::chrono::steady_clock::now();
    if (!warmPool.Start(1)) {
        std::printf("skipped: the second office did not start\n");
        return 0;
    }
    std::printf("second office start: %.2f s\n", Seconds(start));

    std::size_t expectedRows = 0;
    const auto run = [&](int jobs, OfficePool* pool) {
        request.jobs = jobs;
        std::size_t rows = 0;
        SearchCallbacks callbacks;
        callbacks.rows = [&](std::size_t, std::vector<ResultRow>& r) { rows += r.size(); };
        StopFlag stop{false};
        const auto t = std::chrono::steady_clock::now();
        RunSearchFiles(
            request, [] { return std::make_unique<ReaderTableBackend>(); }, &shared, stop,
            callbacks, pool);
        const double seconds = Seconds(t);
        if (expectedRows == 0) expectedRows = rows;
        if (rows != expectedRows || rows == 0)
            std::fprintf(stderr, "rows differ: %zu against %zu\n", rows, expectedRows);
        return seconds;
    };
    // Each office reads every file once before the timing: the first loads of an office are slow.
    run(1, nullptr);
    run(2, &warmPool);

    std::vector<double> one, two, cold;
    for (int r = 0; r < rounds; ++r) {
        one.push_back(run(1, nullptr));
        two.push_back(run(2, &warmPool));
        OfficePool coldPool(make);
        cold.push_back(run(2, &coldPool));
    }
    warmPool.QuitAll();
    shared.QuitApplication();

    const double best1 = *std::min_element(one.begin(), one.end());
    const double best2 = *std::min_element(two.begin(), two.end());
    std::printf("%d files of %d x %d cells, %zu rows found, %d rounds\n", kFiles, kRows, kColumns,
                expectedRows, rounds);
    std::printf("1 job,  warm: best %.2f s (%.3f s a file), median %.2f s\n", best1, best1 / kFiles,
                Median(one));
    std::printf("2 jobs, warm: best %.2f s, median %.2f s\n", best2, Median(two));
    std::printf("2 jobs, cold (second office started by the run): best %.2f s, median %.2f s\n",
                *std::min_element(cold.begin(), cold.end()), Median(cold));
    std::printf("2 jobs vs 1, warm: %.2fx faster (best), %.2fx (median); target >= 1.7\n",
                best1 / best2, Median(one) / Median(two));
    std::printf("2 jobs vs 1, cold: %.2fx faster (median)\n", Median(one) / Median(cold));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
#endif
}
