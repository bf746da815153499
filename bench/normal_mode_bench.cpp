// Normal-mode search of 20 small workbooks through LibreOffice: 2 jobs (two offices) against
// 1 job (one office), measured in the same run:
//   normal_mode_bench [ROUNDS] [threshold]
// - warm: every office already started, as in a second search, or after the office start that
//   both runs pay alike; the rounds of 1 and 2 jobs interleaved, best and median kept;
// - cold: the further office started by the run itself, beside the first office's reading.
// - processor time: of this program and of each office (every process started under it), per
//   warm round, with the threads that took most, to tell where the reading's time goes;
// - the cost of reading against the cost of starting an office, behind the rule that decides
//   how many offices a search starts (search/office_count.h): a warm office's time for files of
//   two sizes, and the processor time of an office start; with "threshold", also a search of
//   the fewest small files for which the rule starts a second office, with 1 and 2 jobs.
// The machine's load average is printed before and after: a busy machine slows both sides.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xlsx_builder.h"

#ifdef TAVOLIX_HAVE_OFFICE
#include "platform/office/libreoffice_backend.h"
#include "search/office_count.h"
#include "search/office_pool.h"
#include "search/search_run.h"
#endif

namespace {

constexpr int kFiles = 20;
constexpr int kRows = 200;
constexpr int kColumns = 10;
// The larger books of the cost measurement.
constexpr int kLargeFiles = 4;
constexpr int kLargeRows = 2000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Processor time of every thread of this program and of the processes started under it.
struct CpuThread {
    int process = 0;  // the process group: one per office, ours for this program
    std::string name;
    double run = 0;   // seconds on a core
    double wait = 0;  // seconds ready to run but waiting for a core
};
using CpuSnapshot = std::map<std::pair<int, int>, CpuThread>;  // (pid, tid)

// Fields of a /proc stat line after the command name: state is [0], ppid [1], pgrp [2],
// utime [11], stime [12].
std::vector<std::string> StatFields(const std::string& path, std::string* name) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

std::vector<int> Numbers(const std::string& dir) {
    std::vector<int> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(std::atoi(e->d_name));
        }
        ::closedir(d);
    }
    return out;
}

CpuSnapshot TakeCpu() {
    const int self = ::getpid();
    std::map<int, std::pair<int, int>> parents;  // pid -> (ppid, pgrp)
    for (int pid : Numbers("/proc")) {
        const auto f = StatFields("/proc/" + std::to_string(pid) + "/stat", nullptr);
        if (f.size() > 2) parents[pid] = {std::atoi(f[1].c_str()), std::atoi(f[2].c_str())};
    }
    std::set<int> mine{self};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, pp] : parents)
            if (!mine.contains(pid) && mine.contains(pp.first)) grew = mine.insert(pid).second;
    }
    CpuSnapshot snap;
    for (int pid : mine) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task";
        for (int tid : Numbers(dir)) {
            CpuThread t;
            const auto f = StatFields(dir + "/" + std::to_string(tid) + "/stat", &t.name);
            if (f.size() < 13) continue;
            t.process = pid == self ? self : parents[pid].second;
            std::ifstream sched(dir + "/" + std::to_string(tid) + "/schedstat");
            double runNs = 0, waitNs = 0;
            if (!(sched >> runNs >> waitNs)) continue;
            t.run = runNs / 1e9;
            t.wait = waitNs / 1e9;
            snap[{pid, tid}] = t;
        }
    }
    return snap;
}

// Per process group and per thread name, seconds taken between two snapshots; `waited`: the
// time threads were ready to run but found no free core.
struct CpuUse {
    std::map<int, double> byProcess;
    std::map<std::pair<int, std::string>, double> byThread;
    double waited = 0;
};

void AddUse(CpuUse& use, const CpuSnapshot& before, const CpuSnapshot& after) {
    for (const auto& [key, t] : after) {
        const auto b = before.find(key);
        const double run = t.run - (b == before.end() ? 0 : b->second.run);
        use.waited += t.wait - (b == before.end() ? 0 : b->second.wait);
        if (run <= 0) continue;
        use.byProcess[t.process] += run;
        use.byThread[{t.process, t.name}] += run;
    }
}

void PrintUse(const char* what, const CpuUse& use, int rounds, double wall) {
    const int self = ::getpid();
    const double n = static_cast<double>(rounds);
    std::printf("%s: wall %.2f s a round; processor time a round:", what, wall / n);
    for (const auto& [process, seconds] : use.byProcess)
        std::printf(" %s %.2f s", process == self ? "tavolix" : "office", seconds / n);
    std::printf("; waiting for a core %.2f s\n", use.waited / n);
    std::vector<std::pair<double, std::string>> threads;
    for (const auto& [key, seconds] : use.byThread)
        threads.push_back({seconds / n, (key.first == self ? "tavolix:" : "office:") + key.second});
    std::sort(threads.rbegin(), threads.rend());
    std::printf("  busiest threads:");
    for (std::size_t i = 0; i < threads.size() && i < 6; ++i)
        std::printf(" %s %.2f s,", threads[i].second.c_str(), threads[i].first);
    std::printf("\n");
}

// Texts, whole numbers and decimals, as an exported list has them.
std::vector<std::string> MakeBooks(const std::string& dir, int files = kFiles, int rows = kRows,
                                   const char* stem = "book") {
    std::vector<std::string> paths;
    for (int f = 0; f < files; ++f) {
        std::string data;
        for (int r = 1; r <= rows; ++r) {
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
        char name[48];
        std::snprintf(name, sizeof name, "/%s%02d.xlsx", stem, f);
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
    const bool threshold = argc > 2 && std::string(argv[2]) == "threshold";
    std::printf("load average before: %s\n", LoadAverage().c_str());
    SearchRequest request;
    request.files = MakeBooks(testing::MakeTempDir());
    request.options.mode = SearchMode::Normal;
    request.terms = BuildSearchTerms("NO-1-7", false);

    const AutomationFactory make = [] { return std::make_unique<LibreOfficeBackend>(); };
    auto start = std::chrono::steady_clock::now();
    CpuSnapshot cpu = TakeCpu();
    LibreOfficeBackend shared;
    if (!shared.StartApplication()) {
        std::printf("skipped: %s\n", shared.LastError().c_str());
        return 0;
    }
    CpuUse startUse;
    AddUse(startUse, cpu, TakeCpu());
    const double startSeconds = Seconds(start);
    std::printf("office start: %.2f s\n", startSeconds);
    PrintUse("  office start", startUse, 1, startSeconds);
    OfficePool warmPool(make);
    start = std::chrono::steady_clock::now();
    cpu = TakeCpu();
    if (!warmPool.Start(1)) {
        std::printf("skipped: the second office did not start\n");
        return 0;
    }
    CpuUse secondUse;
    AddUse(secondUse, cpu, TakeCpu());
    std::printf("second office start: %.2f s\n", Seconds(start));
    PrintUse("  second office start", secondUse, 1, Seconds(start));

    std::size_t expectedRows = 0;
    // Per worker of the last run: the files it read and when it began its first and its last.
    struct Worker {
        int files = 0;
        double first = 0, last = 0;
    };
    std::map<std::thread::id, Worker> workers;
    std::mutex workersMutex;
    // `offices`: as many as asked for, or 0 to leave it to the files' size.
    const auto run = [&](int jobs, OfficePool* pool, int offices = -1) {
        request.jobs = jobs;
        request.offices = offices < 0 ? jobs : offices;
        std::size_t rows = 0;
        workers.clear();
        SearchCallbacks callbacks;
        callbacks.rows = [&](std::size_t, std::vector<ResultRow>& r) { rows += r.size(); };
        const auto t = std::chrono::steady_clock::now();
        callbacks.status = [&](const std::string&) {
            std::lock_guard<std::mutex> lock(workersMutex);
            Worker& w = workers[std::this_thread::get_id()];
            w.last = Seconds(t);
            if (w.files++ == 0) w.first = w.last;
        };
        StopFlag stop{false};
        RunSearchFiles(
            request, [] { return std::make_unique<ReaderTableBackend>(); }, &shared, stop,
            callbacks, pool);
        const double seconds = Seconds(t);
        if (expectedRows == 0) expectedRows = rows;
        if (rows != expectedRows || rows == 0)
            std::fprintf(stderr, "rows differ: %zu against %zu\n", rows, expectedRows);
        return seconds;
    };
    const auto describeWorkers = [&] {
        std::string text;
        char part[96];
        for (const auto& [id, w] : workers) {
            std::snprintf(part, sizeof part, "%s%d files from %.2f s to %.2f s",
                          text.empty() ? "" : "; ", w.files, w.first, w.last);
            text += part;
        }
        return text;
    };
    // Each office reads every file once before the timing: the first loads of an office are slow.
    run(1, nullptr);
    run(2, &warmPool);

    std::vector<double> one, two, cold;
    CpuUse oneUse, twoUse;
    std::string coldWorkers, thresholdWorkers;
    for (int r = 0; r < rounds; ++r) {
        cpu = TakeCpu();
        one.push_back(run(1, nullptr));
        CpuSnapshot after = TakeCpu();
        AddUse(oneUse, cpu, after);
        two.push_back(run(2, &warmPool));
        AddUse(twoUse, after, TakeCpu());
        OfficePool coldPool(make);
        cold.push_back(run(2, &coldPool));
        if (r == 0) coldWorkers = describeWorkers();
    }

    // A warm office's time for a file against its size: the small books above and larger ones.
    const std::vector<std::string> small = request.files;
    const std::vector<std::string> large =
        MakeBooks(testing::MakeTempDir(), kLargeFiles, kLargeRows, "large");
    const auto bytesOf = [](const std::vector<std::string>& paths) {
        double bytes = 0;
        for (const auto& p : paths) bytes += static_cast<double>(std::filesystem::file_size(p));
        return bytes / static_cast<double>(paths.size());
    };
    request.files = large;
    expectedRows = 0;
    run(1, nullptr);
    std::vector<double> largeTimes;
    for (int r = 0; r < rounds; ++r) largeTimes.push_back(run(1, nullptr));
    request.files = small;

    // At the rule's threshold: the fewest small books for which it starts a second office, read
    // by the warm first office alone against the two offices with the second started by the run.
    double atThreshold1 = 0, atThreshold2 = 0;
    std::size_t thresholdFiles = 0;
    if (threshold) {
        const std::string dir = testing::MakeTempDir();
        std::vector<std::string> books = MakeBooks(dir, kFiles, kRows, "t");
        while (NormalModeOffices(books, 2) < 2) {
            const std::string path = dir + "/t" + std::to_string(books.size()) + ".xlsx";
            std::filesystem::copy_file(books[books.size() % kFiles], path);
            books.push_back(path);
        }
        thresholdFiles = books.size();
        request.files = books;
        expectedRows = 0;
        atThreshold1 = run(1, nullptr);
        OfficePool coldPool(make);
        atThreshold2 = run(2, &coldPool, 0);
        thresholdWorkers = describeWorkers();
        request.files = small;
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
    std::printf("  cold, the workers of the first round: %s\n", coldWorkers.c_str());
    double wall1 = 0, wall2 = 0;
    for (double t : one) wall1 += t;
    for (double t : two) wall2 += t;
    PrintUse("1 job, warm", oneUse, rounds, wall1);
    PrintUse("2 jobs, warm", twoUse, rounds, wall2);

    const double smallBytes = bytesOf(small), largeBytes = bytesOf(large);
    const double smallFile = Median(one) / kFiles;
    const double largeFile = Median(largeTimes) / kLargeFiles;
    const double perByte = (largeFile - smallFile) / (largeBytes - smallBytes);
    std::printf(
        "a warm office's time a file: %.3f s for %.0f bytes, %.3f s for %.0f bytes (%d x %d "
        "cells): %.3f s a file + %.3f s a megabyte\n",
        smallFile, smallBytes, largeFile, largeBytes, kLargeRows, kColumns,
        smallFile - perByte * smallBytes, perByte * 1e6);
    if (threshold) {
        std::printf("at the threshold, %zu files: 1 job %.2f s, 2 jobs cold %.2f s (%.2fx)\n",
                    thresholdFiles, atThreshold1, atThreshold2, atThreshold1 / atThreshold2);
        std::printf("  the workers of 2 jobs: %s\n", thresholdWorkers.c_str());
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
#endif
}
