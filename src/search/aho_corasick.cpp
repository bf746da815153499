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
    // About 64 bits per pattern keeps false hits near 1.5 %; 2^12 to 2^24 bits.
    unsigned bits = 12;
    while (bits < 24 && (std::size_t{1} << bits) < patterns.size() * 64) ++bits;
    bloomShift_ = 64 - bits;
    bloom_.assign((std::size_t{1} << bits) / 64, 0);
    for (auto p : patterns) {
        std::uint64_t bit =
            HashBytes(reinterpret_cast<const unsigned char*>(p.data()), p.size()) >> bloomShift_;
        bloom_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
}

bool AhoCorasick::Init(const std::vector<std::string_view>& patterns) {
    std::memset(startsShort_, 0, sizeof startsShort_);
    std::memset(startPairs_, 0, sizeof startPairs_);
    minLength_ = patterns.empty() ? 0 : SIZE_MAX;
    for (auto p : patterns) {
        minLength_ = std::min(minLength_, p.size());
        if (p.size() == 1) {
            startsShort_[static_cast<unsigned char>(p[0])] = true;
        } else if (p.size() >= 2) {
            unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
                            static_cast<unsigned char>(p[1]);
            startPairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        }
    }
    BuildBloom(patterns);
    std::memset(byteClass_, 0, sizeof byteClass_);
    classes_ = 1;
    for (auto p : patterns)
        for (unsigned char b : p)
            if (byteClass_[b] == 0) byteClass_[b] = static_cast<std::uint16_t>(classes_++);
    // Trie with sparse children first; the dense table is filled breadth first.
    std::vector<std::vector<std::pair<std::uint16_t, std::uint32_t>>> children(1);
    patternAt_.assign(1, -1);
    for (std::size_t pi = 0; pi < patterns.size(); ++pi) {
        std::uint32_t s = 0;
        for (unsigned char b : patterns[pi]) {
            std::uint16_t c = byteClass_[b];
            auto& kids = children[s];
            auto it = std::find_if(kids.begin(), kids.end(), [c](auto& k) { return k.first == c; });
            if (it != kids.end()) {
                s = it->second;
            } else {
                auto next = static_cast<std::uint32_t>(children.size());
                children[s].push_back({c, next});
                children.emplace_back();
                patternAt_.push_back(-1);
                s = next;
            }
        }
        if (patternAt_[s] < 0) patternAt_[s] = static_cast<std::int32_t>(pi);
    }
    const std::size_t states = children.size();
    if (states >= kOutputFlag || states * classes_ > kMaxTableEntries) return false;
    table_.assign(states * classes_, 0);
    std::vector<std::uint32_t> fail(states, 0);
    dictLink_.assign(states, 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(states);
    for (auto [c, child] : children[0]) {
        table_[c] = child;
        queue.push_back(child);
    }
    // Breadth first, so a state's failure target is complete before the state is.
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
        std::uint32_t s = queue[qi];
        std::uint32_t f = fail[s];
        dictLink_[s] = patternAt_[f] >= 0 ? f : dictLink_[f];
        for (std::size_t c = 0; c < classes_; ++c)
            table_[s * classes_ + c] = table_[f * classes_ + c];
        for (auto [c, child] : children[s]) {
            fail[child] = table_[f * classes_ + c];
            table_[s * classes_ + c] = child;
            queue.push_back(child);
        }
    }
    for (auto& entry : table_)
        if (patternAt_[entry] >= 0 || dictLink_[entry] != 0) entry |= kOutputFlag;
    seen_.assign(patterns.size(), 0);
    return true;
}

}  // namespace tavolix
