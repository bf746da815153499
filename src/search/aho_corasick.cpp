#include "search/aho_corasick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavolix {

std::unique_ptr<AhoCorasick> AhoCorasick::Build(const std::vector<std::string_view>& patterns) {
    auto ac = std::unique_ptr<AhoCorasick>(new AhoCorasick);
    if (!ac->Init(patterns)) return nullptr;
    return ac;
}

void AhoCorasick::BuildBloom(const std::vector<std::string_view>& patterns) {
    lengths_.clear();
    bloom_.clear();
    for (auto p : patterns) {
        if (p.size() < 2) return;  // one-byte patterns: the automaton alone
        if (std::find(lengths_.begin(), lengths_.end(), p.size()) == lengths_.end())
            lengths_.push_back(p.size());
        if (lengths_.size() > kMaxBloomLengths) {
            lengths_.clear();
            return;
        }
    }
    if (lengths_.empty()) return;
    std::sort(lengths_.begin(), lengths_.end());
    // About 32 bits per pattern, 2^12 to 2^20 bits: past 128 KB a lookup would leave the
    // cache, which costs more than the few more false hits of a fuller set (about 3 % at
    // 100,000 patterns).
    unsigned bits = 12;
    while (bits < 20 && (std::size_t{1} << bits) < patterns.size() * 32) ++bits;
    bloomShift_ = 64 - (bits - 6);
    bloom_.assign((std::size_t{1} << bits) / 64, 0);
    for (auto p : patterns) {
        std::uint64_t h = HashBytes(reinterpret_cast<const unsigned char*>(p.data()), p.size());
        bloom_[h >> bloomShift_] |= BloomMask(h);
    }
}

void AhoCorasick::BuildStartRanges(const bool (&starts)[256]) {
#if defined(TAVOLIX_START_RANGES)
    struct Range {
        unsigned low, high;
    };
    std::vector<Range> ranges;
    for (unsigned b = 0; b < 256; ++b) {
        if (!starts[b]) continue;
        if (!ranges.empty() && ranges.back().high + 1 == b)
            ranges.back().high = b;
        else
            ranges.push_back({b, b});
    }
    // Too many ranges: the narrowest gaps are closed, which lets a few more texts through to
    // the exact checks.
    while (ranges.size() > kMaxStartRanges) {
        std::size_t narrowest = 0;
        for (std::size_t i = 1; i + 1 < ranges.size(); ++i)
            if (ranges[i + 1].low - ranges[i].high <
                ranges[narrowest + 1].low - ranges[narrowest].high)
                narrowest = i;
        ranges[narrowest].high = ranges[narrowest + 1].high;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(narrowest) + 1);
    }
    unsigned covered = 0;
    for (const Range& r : ranges) covered += r.high - r.low + 1;
    // Past this nearly every text would pass, and the check would only add its own cost.
    if (ranges.empty() || covered > 160) return;
    startRanges_ = ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        rangeLow_[i] = _mm_set1_epi8(static_cast<char>(ranges[i].low));
        rangeSpan_[i] = _mm_set1_epi8(static_cast<char>(ranges[i].high - ranges[i].low));
    }
#else
    (void)starts;
#endif
}

bool AhoCorasick::Init(const std::vector<std::string_view>& patterns) {
    std::memset(startsShort_, 0, sizeof startsShort_);
    std::memset(startPairs_, 0, sizeof startPairs_);
    minLength_ = patterns.empty() ? 0 : SIZE_MAX;
    bool used[256] = {}, starts[256] = {};
    for (auto p : patterns) {
        minLength_ = std::min(minLength_, p.size());
        if (!p.empty()) starts[static_cast<unsigned char>(p[0])] = true;
        if (p.size() == 1) {
            startsShort_[static_cast<unsigned char>(p[0])] = true;
        } else if (p.size() >= 2) {
            unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
                            static_cast<unsigned char>(p[1]);
            startPairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        }
        for (unsigned char b : p) used[b] = true;
    }
    startRanges_ = 0;
    if (minLength_ > 0) BuildStartRanges(starts);
    // Classes in byte order, so that sorting the patterns sorts their class sequences too.
    std::memset(byteClass_, 0, sizeof byteClass_);
    classes_ = 1;
    for (unsigned b = 0; b < 256; ++b)
        if (used[b]) byteClass_[b] = static_cast<std::uint16_t>(classes_++);

    // The patterns sorted, ties in list order; a state is a run of them sharing its prefix.
    // Sorted by their first eight bytes first, which settles most comparisons without a call.
    std::vector<std::uint32_t> order(patterns.size());
    {
        struct Keyed {
            std::uint64_t key;
            std::uint32_t index;
        };
        std::vector<Keyed> keyed(patterns.size());
        for (std::uint32_t i = 0; i < keyed.size(); ++i) {
            std::uint64_t key = 0;
            std::string_view p = patterns[i];
            for (std::size_t k = 0; k < 8; ++k)
                key = key << 8 | (k < p.size() ? static_cast<unsigned char>(p[k]) : 0u);
            keyed[i] = {key, i};
        }
        std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.key != b.key) return a.key < b.key;
            std::string_view x = patterns[a.index], y = patterns[b.index];
            if (x.size() > 8 && y.size() > 8) {
                int c = x.substr(8).compare(y.substr(8));
                if (c != 0) return c < 0;
            } else if (x != y) {
                return x < y;
            }
            return a.index < b.index;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
    }
    // Exactly one state per distinct prefix: count them before allocating anything.
    std::size_t states = 1;
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::string_view p = patterns[order[i]];
        std::size_t common = 0;
        if (i > 0) {
            std::string_view q = patterns[order[i - 1]];
            std::size_t limit = std::min(p.size(), q.size());
            while (common < limit && p[common] == q[common]) ++common;
        }
        states += p.size() - common;
        if (states > kMaxStates) return false;
    }
    BuildBloom(patterns);

    nextSame_.assign(patterns.size(), kNone);
    nodes_.assign(states + 1, Node{0, 0});
    edge_.assign(states, 0);
    patternAt_.assign(states, -1);
    {
        // Breadth first, one depth at a time: the children of a state are the groups of its
        // run by the byte at that depth, numbered as they are made.
        std::vector<std::uint32_t> runStart(states), runEnd(states);
        runStart[0] = 0;
        runEnd[0] = static_cast<std::uint32_t>(order.size());
        std::uint32_t made = 1;
        std::uint32_t levelBegin = 0, levelEnd = 1;
        for (std::size_t depth = 0; levelBegin < levelEnd; ++depth) {
            for (std::uint32_t s = levelBegin; s < levelEnd; ++s) {
                std::uint32_t r = runStart[s], e = runEnd[s];
                // Patterns ending here come first in the run, in list order; the first one
                // stands for the others.
                for (std::uint32_t last = kNone; r < e && patterns[order[r]].size() == depth;
                     last = order[r++]) {
                    if (last != kNone) nextSame_[last] = order[r];
                    if (s != 0 && patternAt_[s] < 0)
                        patternAt_[s] = static_cast<std::int32_t>(order[r]);
                }
                nodes_[s].childStart = made;
                while (r < e) {
                    char b = patterns[order[r]][depth];
                    std::uint32_t g = r + 1;
                    while (g < e && patterns[order[g]][depth] == b) ++g;
                    edge_[made] = byteClass_[static_cast<unsigned char>(b)];
                    runStart[made] = r;
                    runEnd[made] = g;
                    ++made;
                    r = g;
                }
            }
            levelBegin = levelEnd;
            levelEnd = made;
        }
        nodes_[states].childStart = made;
    }

    // Table rows for the states nearest the root, at least the root's.
    rows_ = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, std::min(states, kMaxTableEntries / classes_)));
    table_.assign(static_cast<std::size_t>(rows_) * classes_, 0);
    dictLink_.assign(states, 0);
    // The transition of an earlier state, before any entry is flagged.
    auto step = [&](std::uint32_t s, unsigned c) {
        for (;;) {
            if (s < rows_) return table_[s * classes_ + c];
            if (std::uint32_t child = Child(s, c)) return child;
            s = nodes_[s].fail;
        }
    };
    // In state order, which is breadth first: a failure target lies nearer the root, so its
    // row, link and transitions are complete before they are used.
    for (std::uint32_t s = 0; s < states; ++s) {
        std::uint32_t f = nodes_[s].fail;
        if (s != 0) dictLink_[s] = patternAt_[f] >= 0 ? f : dictLink_[f];
        if (s < rows_) {
            std::uint32_t* row = &table_[static_cast<std::size_t>(s) * classes_];
            if (s != 0)
                std::memcpy(row, &table_[static_cast<std::size_t>(f) * classes_],
                            classes_ * sizeof *row);
            for (std::uint32_t child = nodes_[s].childStart; child < nodes_[s + 1].childStart;
                 ++child)
                row[edge_[child]] = child;
        }
        for (std::uint32_t child = nodes_[s].childStart; child < nodes_[s + 1].childStart; ++child)
            nodes_[child].fail = s == 0 ? 0 : step(f, edge_[child]);
    }
    for (auto& entry : table_)
        if (HasOutput(entry)) entry |= kOutputFlag;
    for (std::uint32_t s = 1; s < states; ++s)
        if (HasOutput(s)) edge_[s] |= kEdgeOutput;
    seen_.assign(patterns.size(), 0);
    return true;
}

}  // namespace tavolix
