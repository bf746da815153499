/*
 * Decides which terms of a list a cell's text matches, as substrings or as the whole cell. The
 * constructor prepares one of two lookups: for substrings an automaton over the terms, for
 * equality an index by text plus, with the table-query back end, a list of terms sorted by number.
 * Match folds the cell when case is ignored and passes it to the lookup for the mode. Calls share
 * the folding buffer and the automaton's scan marks, so one matcher must not serve two threads at
 * once.
 */
#include "search/matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "search/aho_corasick.h"
#include "search/numeric.h"

namespace tavolix {

namespace {
// Here it only sizes the candidate window in MatchEquals; a window narrower than what
// WithinNumericTolerance accepts would lose matches.
constexpr double kNumericTolerance = 0.0000001;
}

// Only the cell is folded, so with ignoreCase the term must arrive folded already.
bool CellMatchesTerm(std::string_view cell, std::string_view term, BackendKind backend,
                     const SearchOptions& options) {
    if (cell.empty() || term.empty()) return false;
    if (!options.exactMatch) {
        if (options.ignoreCase) return FoldCase(cell).find(term) != std::string::npos;
        return cell.find(term) != std::string_view::npos;
    }
    // A numeric cell is decided by number alone: a term that is no number fails here, without a
    // text comparison.
    if (backend == BackendKind::TableQuery) {
        if (auto cellNumber = ParseDecimal(cell)) {
            auto termNumber = ParseDecimal(term);
            return termNumber && WithinNumericTolerance(*cellNumber, *termNumber);
        }
    }
    if (cell == term) return true;
    return options.ignoreCase && FoldCase(cell) == term;
}

TermMatcher::TermMatcher(TermList terms, const SearchOptions& options, BackendKind backend)
    : terms_(std::move(terms)), options_(options), backend_(backend) {
    if (!options_.exactMatch) {
        // Repeated terms are left to the automaton, which knows them from its sorting: no
        // table of distinct texts for a list of 100,000 terms.
        patterns_.assign(terms_.begin(), terms_.end());
        // Null when the terms need too many states; MatchContains then searches term by term.
        automaton_ = AhoCorasick::Build(patterns_);
        plainContains_ = automaton_ && !options_.ignoreCase && !terms_.empty();
        return;
    }
    termNumbers_.resize(terms_.size());
    for (std::uint32_t i = 0; i < terms_.size(); ++i) {
        // emplace keeps the entry already there, so a repeated text stays mapped to its first
        // term.
        firstIndex_.emplace(terms_[i], i);
        if (backend_ == BackendKind::TableQuery) {
            if (auto number = ParseDecimal(terms_[i])) {
                // The double is copied out before the next line moves the decimal away.
                numericTerms_.push_back({number->value, i});
                termNumbers_[i] = std::move(*number);
            }
        }
    }
    // By double, then by the exact number, then by term order, so that the terms of one exact
    // number lie together with the first of them in front.
    auto exactLess = [this](const NumericTerm& a, const NumericTerm& b) {
        if (a.value != b.value) return a.value < b.value;
        const Decimal &x = *termNumbers_[a.term], &y = *termNumbers_[b.term];
        if (x.negative != y.negative) return x.negative;
        if (x.exponent != y.exponent) return x.exponent < y.exponent;
        if (x.digits != y.digits) return x.digits < y.digits;
        return a.term < b.term;
    };
    std::sort(numericTerms_.begin(), numericTerms_.end(), exactLess);
    // Same number: only its first term can ever be the first match.
    numericTerms_.erase(std::unique(numericTerms_.begin(), numericTerms_.end(),
                                    [this](const NumericTerm& a, const NumericTerm& b) {
                                        return *termNumbers_[a.term] == *termNumbers_[b.term];
                                    }),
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
        // Scan reports each distinct text once, in the order met in the cell. Terms b, a, b on the
        // text "ab" give 1, then 0 and its repeat 2; the sort below makes that 0, 1, 2.
        automaton_->Scan(text, [&](std::uint32_t first) {
            for (std::uint32_t term = first; term != AhoCorasick::kNone;
                 term = automaton_->NextSame(term))
                hits.push_back({term, false});
        });
    } else {
        for (std::uint32_t p = 0; p < patterns_.size(); ++p)
            if (text.find(patterns_[p]) != std::string_view::npos) hits.push_back({p, false});
    }
    if (hits.size() > 1) {
        std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.term < b.term; });
    }
    // Cut only after sorting, so that the earliest term in the list is the one kept.
    if (options_.singleSearch && hits.size() > 1) hits.resize(1);
}

void TermMatcher::MatchEquals(std::string_view cell, std::string_view text,
                              std::vector<TermHit>& hits) {
    if (backend_ == BackendKind::TableQuery) {
        if (auto value = ParseNumericText(cell)) {
            double v = *value;
            // The doubles only pick the candidates, in a window wide enough for their rounding;
            // the decimals as written decide.
            double slack = kNumericTolerance * 2 + std::fabs(v) * 1e-15;
            auto it = std::lower_bound(numericTerms_.begin(), numericTerms_.end(), v - slack,
                                       [](const NumericTerm& e, double x) { return e.value < x; });
            std::uint32_t best = UINT32_MAX;
            std::optional<Decimal> cellNumber;
            for (; it != numericTerms_.end() && it->value <= v + slack; ++it) {
                // Candidates come in order of value, not of term, so the whole window is walked; a
                // term later than the best so far is skipped before the costlier decimal
                // comparison.
                if (it->term >= best) continue;
                if (!cellNumber) cellNumber = ParseDecimal(cell);
                if (WithinNumericTolerance(*cellNumber, *termNumbers_[it->term])) best = it->term;
            }
            if (best != UINT32_MAX) hits.push_back({best, true});
            // Returns even without a hit, as a numeric cell is not compared as text.
            return;
        }
    }
    // The cell as it is, or folded when case is ignored; the earlier term wins.
    std::uint32_t best = UINT32_MAX;
    if (auto it = firstIndex_.find(cell); it != firstIndex_.end()) best = it->second;
    if (options_.ignoreCase)
        if (auto it = firstIndex_.find(text); it != firstIndex_.end())
            best = std::min(best, it->second);
    if (best != UINT32_MAX) hits.push_back({best, false});
}

std::string TermMatcher::MatchedText(const TermHit& hit) const {
    // Numeric hits come from numericTerms_ alone, so the decimal is present.
    if (hit.numeric) return NumberText(*termNumbers_[hit.term]);
    return terms_[hit.term];
}

}  // namespace tavolix
