// Multi-pattern substring search: which of many patterns occur in a text, in one pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>
#if defined(__SSE2__) && defined(__x86_64__)
#define TAVOLIX_START_RANGES 1
#include <emmintrin.h>
#endif

namespace tavolix {

// An automaton over byte classes: the bytes that occur in no term share one class. The states
// nearest the root, where a scan spends most of its steps, have full rows of a transition table;
// the deeper ones keep only their trie children (sorted, contiguous in breadth-first order) and a
// failure link, so that a list of 100,000 terms costs tens of bytes per state, not a table row.
class AhoCorasick {
  public:
    static constexpr std::uint32_t kOutputFlag = 0x80000000u;
    // Table rows stop here (4 MB); the remaining states are kept compact.
    static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 20;
    // Past this many states plain searches are used instead.
    static constexpr std::size_t kMaxStates = std::size_t{1} << 24;

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Null when the automaton would be too large; callers then search pattern by pattern.
    // Patterns may repeat.
    static std::unique_ptr<AhoCorasick> Build(const std::vector<std::string_view>& patterns);

    // The next pattern after `p` in the list with the same text, or kNone.
    std::uint32_t NextSame(std::uint32_t p) const { return nextSame_[p]; }

    // False only when no pattern can occur in the text: too short for any, or holding no byte
    // that begins one. Cheap, and inline for callers that test many short texts.
    bool MayOccur(std::string_view text) const {
        return text.size() >= minLength_ && (startRanges_ == 0 || MayStart(text));
    }

    // Calls found(pattern) once per distinct pattern text occurring in text, with the first
    // pattern of that text in the list.
    template <typename F>
    void Scan(std::string_view text, F&& found) {
        if (!MayOccur(text)) return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        // No pattern starts before the first byte pair (or single byte) that begins one, so
        // the automaton can start there in its root state. Finding it takes independent
        // lookups, where the automaton waits on each of its own.
        std::size_t start = 0;
        const std::size_t n = text.size();
        for (;; ++start) {
            if (start == n) return;
            unsigned b = bytes[start];
            if (startsShort_[b]) break;
            if (start + 1 < n && StartsPair(bytes + start)) break;
        }
        if (!bloom_.empty() && !MayHoldPattern(bytes, start, n)) return;
        ++generation_;
        std::uint32_t state = 0;
        const std::size_t classes = classes_;
        for (std::size_t i = start; i < text.size(); ++i) {
            unsigned c = byteClass_[bytes[i]];
            std::uint32_t next =
                state < rows_ ? table_[state * classes + c] : CompactStep(state, c);
            state = next & ~kOutputFlag;
            if (next & kOutputFlag) {
                std::uint32_t s = state;
                if (patternAt_[s] < 0) s = dictLink_[s];
                for (; s != 0; s = dictLink_[s]) {
                    std::int32_t p = patternAt_[s];
                    if (p < 0) continue;
                    if (seen_[p] == generation_) continue;
                    seen_[p] = generation_;
                    found(static_cast<std::uint32_t>(p));
                }
            }
        }
    }

  private:
    // Past this many distinct pattern lengths the bit set check costs more than it saves.
    static constexpr std::size_t kMaxBloomLengths = 4;

    bool Init(const std::vector<std::string_view>& patterns);
    void BuildBloom(const std::vector<std::string_view>& patterns);
    void BuildStartRanges(const bool (&starts)[256]);

    // At most this many byte ranges hold the bytes that begin a pattern, for the check below;
    // a term list whose first bytes need more is checked with a wider range.
    static constexpr std::size_t kMaxStartRanges = 4;

#if defined(TAVOLIX_START_RANGES)
    // False only when no byte of the text lies in a range of first bytes: a cell of digits,
    // say, when every term starts with a letter. 16 bytes in a few instructions, where the
    // loop in Scan reads two tables per byte. Short texts are loaded as overlapping words, so
    // nothing past the text is read.
    [[gnu::always_inline]] bool MayStart(std::string_view text) const {
        const auto* at = text.data();
        const std::size_t n = text.size();
        auto test = [this](__m128i v) {
            __m128i hit = _mm_setzero_si128();
            for (std::size_t r = 0; r < startRanges_; ++r) {
                __m128i shifted = _mm_sub_epi8(v, rangeLow_[r]);
                hit = _mm_or_si128(hit,
                                   _mm_cmpeq_epi8(_mm_min_epu8(shifted, rangeSpan_[r]), shifted));
            }
            return _mm_movemask_epi8(hit) != 0;
        };
        if (n >= 16) {
            std::size_t i = 0;
            for (; i + 16 <= n; i += 16)
                if (test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)))) return true;
            return i < n && test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n - 16)));
        }
        std::uint64_t low, high;
        if (n >= 8) {
            std::memcpy(&low, at, 8);
            std::memcpy(&high, at + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, at, 4);
            std::memcpy(&b, at + n - 4, 4);
            low = high = a | static_cast<std::uint64_t>(b) << 32;
        } else {
            // 1 to 3 bytes (an empty text never gets here: minLength_ is at least 1).
            std::uint64_t b0 = static_cast<unsigned char>(at[0]),
                          b1 = static_cast<unsigned char>(at[n / 2]),
                          b2 = static_cast<unsigned char>(at[n - 1]);
            low = b0 | b1 << 8 | b2 << 16;
            low |= low << 24;
            low |= low << 48;
            high = low;
        }
        return test(_mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)),
                                       _mm_cvtsi64_si128(static_cast<long long>(high))));
    }
    __m128i rangeLow_[kMaxStartRanges], rangeSpan_[kMaxStartRanges];
#else
    bool MayStart(std::string_view) const { return true; }
#endif
    std::size_t startRanges_ = 0;  // 0: no check

    // The trie child of `s` by class `c` with its output flag, or 0.
    std::uint32_t Child(std::uint32_t s, unsigned c) const {
        std::uint32_t b = nodes_[s].childStart, e = nodes_[s + 1].childStart;
        for (; b < e; ++b) {
            unsigned label = edge_[b] & kEdgeClass;
            if (label < c) continue;
            if (label != c) return 0;
            return b | (edge_[b] & kEdgeOutput ? kOutputFlag : 0);
        }
        return 0;
    }

    // The transition of a state without a table row, flagged like the table's entries: the
    // trie child, else the transition of the failure state (nearer the root).
    std::uint32_t CompactStep(std::uint32_t s, unsigned c) const {
        for (;;) {
            if (std::uint32_t child = Child(s, c)) return child;
            s = nodes_[s].fail;
            if (s < rows_) return table_[s * classes_ + c];
        }
    }

    bool HasOutput(std::uint32_t s) const { return patternAt_[s] >= 0 || dictLink_[s] != 0; }

    bool StartsPair(const unsigned char* at) const {
        unsigned pair = (static_cast<unsigned>(at[0]) << 8) | at[1];
        return (startPairs_[pair >> 6] >> (pair & 63) & 1) != 0;
    }

    // A hash of `length` bytes that reads at most four words, whatever the length.
    static std::uint64_t HashBytes(const unsigned char* at, std::size_t length) {
        std::uint64_t a, b;
        if (length >= 8) {
            std::memcpy(&a, at, 8);
            std::memcpy(&b, at + length - 8, 8);
        } else if (length >= 4) {
            std::uint32_t x, y;
            std::memcpy(&x, at, 4);
            std::memcpy(&y, at + length - 4, 4);
            a = x;
            b = y;
        } else {
            a = at[0] | static_cast<std::uint64_t>(at[1]) << 8 |
                (length > 2 ? static_cast<std::uint64_t>(at[2]) << 16 : 0);
            b = 0;
        }
        std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ length;
        return h ^ (h >> 29);
    }

    // Two bits of one word per hash: one memory access, and fewer false hits than one bit when
    // the set is kept small enough to stay in cache.
    static std::uint64_t BloomMask(std::uint64_t hash) {
        return std::uint64_t{1} << (hash & 63) | std::uint64_t{1} << (hash >> 6 & 63);
    }

    bool InBloom(std::uint64_t hash) const {
        std::uint64_t mask = BloomMask(hash);
        return (bloom_[hash >> bloomShift_] & mask) == mask;
    }

    // False only when no pattern occurs in bytes[start, n): every pattern length is tried at
    // every position where a pattern could begin, against a bit set of the patterns' hashes.
    // Cheaper than the automaton, whose steps each wait on a table load.
    bool MayHoldPattern(const unsigned char* bytes, std::size_t start, std::size_t n) const {
        for (std::size_t i = start; i + minLength_ <= n; ++i) {
            if (!StartsPair(bytes + i)) continue;
            for (std::size_t length : lengths_) {
                if (i + length > n) break;
                if (InBloom(HashBytes(bytes + i, length))) return true;
            }
        }
        return false;
    }

    std::size_t minLength_ = 0;
    // Only when every pattern has two bytes or more and there are few lengths: the distinct
    // lengths ascending, and a bit set holding each pattern's hash (a word per hash).
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> bloom_;
    unsigned bloomShift_ = 64;
    bool startsShort_[256];                 // first byte of a one-byte pattern
    std::uint64_t startPairs_[65536 / 64];  // first two bytes of the longer patterns
    std::uint16_t byteClass_[256];
    std::size_t classes_ = 1;
    // States are numbered breadth first; [0, rows_) have a row in table_.
    std::uint32_t rows_ = 0;
    std::vector<std::uint32_t> table_;
    // Children of s: [nodes_[s].childStart, nodes_[s + 1].childStart); one cache line serves
    // both ends and the failure link.
    struct Node {
        std::uint32_t childStart;
        std::uint32_t fail;
    };
    std::vector<Node> nodes_;
    // Per state, the class of the edge into it and whether a pattern ends there or at a suffix,
    // read together while looking for a child.
    static constexpr std::uint16_t kEdgeClass = 0x7FFF, kEdgeOutput = 0x8000;
    std::vector<std::uint16_t> edge_;
    std::vector<std::int32_t> patternAt_;
    std::vector<std::uint32_t> dictLink_;  // nearest proper suffix state that ends a pattern
    std::vector<std::uint32_t> nextSame_;
    std::vector<std::uint64_t> seen_;
    std::uint64_t generation_ = 0;
};

}  // namespace tavolix
