// Set-up time, peak memory and per-cell cost of the contains-mode term matcher by term count.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "search/matcher.h"

// Counts the live heap bytes of the process and their peak.
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void* Counted(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Uncounted(void* p) {
    if (!p) return;
    liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace tavolix {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this process: on a shared machine the wall clock also counts the waits for
// a core.
double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Id(unsigned n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "ID%07u", n);
    return buf;
}

// Cells as the generated business tables hold them: IDs, customer names, amounts, serials.
std::vector<std::string> MakeCells(std::size_t count, std::vector<unsigned>* idsUsed) {
    std::mt19937 rng(5);
    std::vector<std::string> cells;
    cells.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned v = rng() % 1000003;
        switch (i % 5) {
            case 0:
                if (idsUsed) {
                    idsUsed->push_back(v);
                    continue;
                }
                cells.push_back(Id(v));
                break;
            case 1:
                if (idsUsed) continue;
                cells.push_back("客户" + std::to_string(v % 500) + " name " +
                                std::to_string(v % 500 * 7));
                break;
            case 2:
                if (idsUsed) continue;
                cells.push_back(std::to_string(v) + "." + std::to_string(i % 20));
                break;
            case 3:
                if (idsUsed) continue;
                cells.push_back(std::to_string(40000 + v % 5000));
                break;
            default:
                if (idsUsed) continue;
                cells.push_back(std::to_string(v));
                break;
        }
    }
    return cells;
}

// `count` ID terms of the cells' shape; the same 50 of them occur in the cells whatever the
// count, the others in none, so every count finds the same hits.
TermList IdTerms(std::size_t count, const std::vector<unsigned>& idsUsed) {
    std::unordered_set<unsigned> used(idsUsed.begin(), idsUsed.end());
    TermList terms;
    for (std::size_t i = 0; i < 50 && i < count; ++i) terms.push_back(Id(idsUsed[i * 97]));
    std::mt19937 rng(9);
    while (terms.size() < count) {
        unsigned v = rng() % 10000000;
        if (!used.count(v)) terms.push_back(Id(v));
    }
    return terms;
}

// Words of one to six Chinese characters or Latin letters: more term lengths than the matcher's
// bit-set filter takes, so every cell goes through the automaton.
TermList WordTerms(std::size_t count) {
    static const char* const kChars[] = {"北", "京", "上", "海", "广", "州", "深", "圳", "杭",
                                         "南", "客", "户", "公", "司", "有", "限", "责", "任",
                                         "科", "技", "贸", "易", "工", "程", "张", "王", "李"};
    std::mt19937 rng(13);
    TermList terms;
    std::unordered_set<std::string> seen;
    while (terms.size() < count) {
        std::string t;
        if (rng() % 4 == 0) {
            std::size_t len = 3 + rng() % 8;
            for (std::size_t i = 0; i < len; ++i) t += static_cast<char>('a' + rng() % 26);
        } else {
            std::size_t len = 2 + rng() % 5;
            for (std::size_t i = 0; i < len; ++i) t += kChars[rng() % std::size(kChars)];
        }
        if (seen.insert(t).second) terms.push_back(t);
    }
    return terms;
}

struct Figures {
    double setupSeconds = 0;
    double setupCpuSeconds = 0;
    double peakHeapMb = 0;
    double rssGrowthMb = 0;
    double nsPerCell = 0;
    double ratio = 0;  // per-cell time against the base matcher's
    double hitsPerCell = 0;
};

long MaxRssKb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Measured in a child process, so that each count starts from the same heap and its maximum
// resident set is its own; the cells are made after the set-up. The per-cell cost is measured
// against a matcher of `baseTerms` in the same process, rounds of the two interleaved, the best
// round of each kept: a busy neighbour then slows both.
Figures Measure(TermList terms, const TermList& baseTerms, std::size_t cellCount) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Figures f;
        long rssBefore = MaxRssKb();
        long long liveBefore = liveBytes.load();
        peakBytes = liveBefore;
        SearchOptions options;
        auto start = Clock::now();
        double cpuStart = CpuSeconds();
        TermMatcher matcher(std::move(terms), options, BackendKind::TableQuery);
        f.setupCpuSeconds = CpuSeconds() - cpuStart;
        f.setupSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.peakHeapMb = static_cast<double>(peakBytes.load() - liveBefore) / 1e6;
        f.rssGrowthMb = static_cast<double>(MaxRssKb() - rssBefore) / 1024.0;
        TermMatcher base(baseTerms, options, BackendKind::TableQuery);
        auto cells = MakeCells(cellCount, nullptr);
        std::vector<TermHit> hits;
        double best = 1e9, bestBase = 1e9;
        std::size_t hitCount = 0;
        for (int round = 0; round < 14; ++round) {
            TermMatcher& m = round % 2 ? base : matcher;
            std::size_t roundHits = 0;
            double t0 = CpuSeconds();
            for (const auto& cell : cells) {
                m.Match(cell, hits);
                roundHits += hits.size();
            }
            double t = CpuSeconds() - t0;
            if (round % 2) {
                bestBase = std::min(bestBase, t);
            } else {
                best = std::min(best, t);
                hitCount = roundHits;
            }
        }
        f.nsPerCell = best * 1e9 / static_cast<double>(cells.size());
        f.ratio = best / bestBase;
        f.hitsPerCell = static_cast<double>(hitCount) / static_cast<double>(cells.size());
        if (::write(fds[1], &f, sizeof f) != sizeof f) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    Figures f;
    bool ok = ::read(fds[0], &f, sizeof f) == sizeof f;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measuring child failed\n");
        std::exit(2);
    }
    return f;
}

}  // namespace
}  // namespace tavolix

int main(int argc, char** argv) {
    using namespace tavolix;
    std::size_t cellCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    std::vector<unsigned> idsUsed;
    MakeCells(cellCount, &idsUsed);
    const std::size_t counts[] = {1000, 10000, 100000};
    bool met = true;
    for (int kind = 0; kind < 2; ++kind) {
        const char* name = kind == 0 ? "ID terms" : "word terms";
        std::printf("%s (%zu cells)\n", name, cellCount);
        std::printf("  %8s %10s %10s %12s %12s %10s %10s %10s\n", "terms", "set-up s", "(CPU s)",
                    "peak heap MB", "max RSS +MB", "ns/cell", "vs 1,000", "hits/cell");
        TermList baseTerms = kind == 0 ? IdTerms(counts[0], idsUsed) : WordTerms(counts[0]);
        for (std::size_t count : counts) {
            TermList terms = kind == 0 ? IdTerms(count, idsUsed) : WordTerms(count);
            Figures f = Measure(std::move(terms), baseTerms, cellCount);
            std::printf("  %8zu %10.3f %10.3f %12.1f %12.1f %10.1f %10.2f %10.4f\n", count,
                        f.setupSeconds, f.setupCpuSeconds, f.peakHeapMb, f.rssGrowthMb, f.nsPerCell,
                        f.ratio, f.hitsPerCell);
            if (count == 100000) {
                bool ok = f.setupCpuSeconds <= 0.5 && f.peakHeapMb <= 80 && f.ratio <= 1.3;
                std::printf("  100,000 terms: set-up <= 0.5 s, <= 80 MB, per cell <= 1.3x: %s\n",
                            ok ? "met" : "NOT met");
                met = met && ok;
            }
        }
    }
    return met ? 0 : 1;
}
