// Multi-pattern substring search: which of many patterns occur in a text, in one pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tavolix {

// A deterministic automaton over byte classes: the bytes that occur in no term share one class,
// which keeps the transition table small for terms such as IDs.
class AhoCorasick {
  public:
    static constexpr std::uint32_t kOutputFlag = 0x80000000u;
    // Past this many table entries the table would not fit in cache anyway; plain searches are
    // used instead.
    static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 26;

    // Null when the automaton would be too large; callers then search pattern by pattern.
    static std::unique_ptr<AhoCorasick> Build(const std::vector<std::string_view>& patterns);

    // Calls found(pattern) once per distinct pattern occurring in text.
    template <typename F>
    void Scan(std::string_view text, F&& found) {
        if (text.size() < minLength_) return;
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
            state = table_[(state & ~kOutputFlag) * classes + byteClass_[bytes[i]]];
            if (state & kOutputFlag) {
                std::uint32_t s = state & ~kOutputFlag;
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

    bool InBloom(std::uint64_t hash) const {
        std::uint64_t bit = hash >> bloomShift_;
        return (bloom_[bit >> 6] >> (bit & 63) & 1) != 0;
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
    // lengths ascending, and a bit set holding each pattern's hash.
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> bloom_;
    unsigned bloomShift_ = 64;
    bool startsShort_[256];                 // first byte of a one-byte pattern
    std::uint64_t startPairs_[65536 / 64];  // first two bytes of the longer patterns
    std::uint16_t byteClass_[256];
    std::size_t classes_ = 1;
    std::vector<std::uint32_t> table_;
    std::vector<std::int32_t> patternAt_;
    std::vector<std::uint32_t> dictLink_;  // nearest proper suffix state that ends a pattern
    std::vector<std::uint64_t> seen_;
    std::uint64_t generation_ = 0;
};

}  // namespace tavolix
