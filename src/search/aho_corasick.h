// Multi-pattern substring search: which of many patterns occur in a text, in one pass.
#pragma once

#include <cstdint>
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
            if (start + 1 < n) {
                unsigned pair = (b << 8) | bytes[start + 1];
                if (startPairs_[pair >> 6] >> (pair & 63) & 1) break;
            }
        }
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
    bool Init(const std::vector<std::string_view>& patterns);

    std::size_t minLength_ = 0;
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
