#include "search/matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "search/numeric.h"

namespace tavolix {

namespace {
constexpr double kNumericTolerance = 0.0000001;
}

bool CellMatchesTerm(std::string_view cell, std::string_view term, BackendKind backend,
                     const SearchOptions& options) {
    if (cell.empty() || term.empty()) return false;
    if (!options.exactMatch) {
        if (options.ignoreCase) return FoldCase(cell).find(term) != std::string::npos;
        return cell.find(term) != std::string_view::npos;
    }
    if (backend == BackendKind::TableQuery) {
        if (auto cellValue = ParseNumericText(cell)) {
            auto termValue = ParseNumericText(term);
            return termValue && std::fabs(*cellValue - *termValue) <= kNumericTolerance;
        }
    }
    if (cell == term) return true;
    return options.ignoreCase && FoldCase(cell) == term;
}

// A deterministic automaton over byte classes: the bytes that occur in no term share one class,
// which keeps the transition table small for terms such as IDs.
class AhoCorasick {
public:
    static constexpr std::uint32_t kOutputFlag = 0x80000000u;
    // Past this many table entries the table would not fit in cache anyway; plain searches are
    // used instead.
    static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 26;

    static std::unique_ptr<AhoCorasick> Build(const std::vector<std::string_view>& patterns) {
        auto ac = std::unique_ptr<AhoCorasick>(new AhoCorasick);
        if (!ac->Init(patterns)) return nullptr;
        return ac;
    }

    // Calls found(pattern) once per distinct pattern occurring in text.
    template <typename F>
    void Scan(std::string_view text, F&& found) {
        ++generation_;
        std::uint32_t state = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t classes = classes_;
        for (std::size_t i = 0; i < text.size(); ++i) {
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
    bool Init(const std::vector<std::string_view>& patterns) {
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
            for (std::size_t c = 0; c < classes_; ++c) table_[s * classes_ + c] = table_[f * classes_ + c];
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

    std::uint16_t byteClass_[256];
    std::size_t classes_ = 1;
    std::vector<std::uint32_t> table_;
    std::vector<std::int32_t> patternAt_;
    std::vector<std::uint32_t> dictLink_;  // nearest proper suffix state that ends a pattern
    std::vector<std::uint64_t> seen_;
    std::uint64_t generation_ = 0;
};

TermMatcher::TermMatcher(TermList terms, const SearchOptions& options, BackendKind backend)
    : terms_(std::move(terms)), options_(options), backend_(backend) {
    if (!options_.exactMatch) {
        std::vector<std::string_view> patterns;
        std::unordered_map<std::string_view, std::uint32_t> distinct;
        for (const auto& t : terms_)
            if (distinct.emplace(t, static_cast<std::uint32_t>(patterns.size())).second)
                patterns.push_back(t);
        automaton_ = AhoCorasick::Build(patterns);
        patternTerms_.resize(patterns.size());
        for (std::uint32_t i = 0; i < terms_.size(); ++i) patternTerms_[distinct[terms_[i]]].push_back(i);
        patterns_ = std::move(patterns);
        return;
    }
    termValues_.resize(terms_.size(), 0);
    for (std::uint32_t i = 0; i < terms_.size(); ++i) {
        firstIndex_.emplace(terms_[i], i);
        if (backend_ == BackendKind::TableQuery) {
            if (auto v = ParseNumericText(terms_[i])) {
                termValues_[i] = *v;
                numericTerms_.push_back({*v, i});
            }
        }
    }
    std::sort(numericTerms_.begin(), numericTerms_.end());
    // Same value: only its first term can ever be the first match.
    numericTerms_.erase(std::unique(numericTerms_.begin(), numericTerms_.end(),
                                    [](auto& a, auto& b) { return a.first == b.first; }),
                        numericTerms_.end());
}

TermMatcher::~TermMatcher() = default;

void TermMatcher::Match(std::string_view cell, std::vector<TermHit>& hits) {
    hits.clear();
    if (cell.empty() || terms_.empty()) return;
    std::string_view text = cell;
    if (options_.ignoreCase) {
        folded_.clear();
        FoldCaseInto(cell, folded_);
        text = folded_;
    }
    if (options_.exactMatch)
        MatchEquals(cell, text, hits);
    else
        MatchContains(text, hits);
}

void TermMatcher::MatchContains(std::string_view text, std::vector<TermHit>& hits) {
    if (automaton_) {
        automaton_->Scan(text, [&](std::uint32_t pattern) {
            for (std::uint32_t term : patternTerms_[pattern]) hits.push_back({term, false});
        });
    } else {
        for (std::uint32_t p = 0; p < patterns_.size(); ++p)
            if (text.find(patterns_[p]) != std::string_view::npos)
                for (std::uint32_t term : patternTerms_[p]) hits.push_back({term, false});
    }
    if (hits.size() > 1) {
        std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.term < b.term; });
    }
    if (options_.singleSearch && hits.size() > 1) hits.resize(1);
}

void TermMatcher::MatchEquals(std::string_view cell, std::string_view text, std::vector<TermHit>& hits) {
    if (backend_ == BackendKind::TableQuery) {
        if (auto value = ParseNumericText(cell)) {
            double v = *value;
            // A little wider than the tolerance so rounding in v - 1e-7 cannot hide a term; the
            // exact test below decides.
            double slack = kNumericTolerance * 2 + std::fabs(v) * 1e-15;
            auto it = std::lower_bound(numericTerms_.begin(), numericTerms_.end(), v - slack,
                                       [](auto& e, double x) { return e.first < x; });
            std::uint32_t best = UINT32_MAX;
            for (; it != numericTerms_.end() && it->first <= v + slack; ++it)
                if (std::fabs(v - it->first) <= kNumericTolerance) best = std::min(best, it->second);
            if (best != UINT32_MAX) hits.push_back({best, true});
            return;
        }
    }
    // The cell as it is, or folded when case is ignored; the earlier term wins.
    std::uint32_t best = UINT32_MAX;
    if (auto it = firstIndex_.find(cell); it != firstIndex_.end()) best = it->second;
    if (options_.ignoreCase)
        if (auto it = firstIndex_.find(text); it != firstIndex_.end()) best = std::min(best, it->second);
    if (best != UINT32_MAX) hits.push_back({best, false});
}

std::string TermMatcher::MatchedText(const TermHit& hit) const {
    if (hit.numeric) return NumberText(termValues_[hit.term]);
    return terms_[hit.term];
}

}  // namespace tavolix
