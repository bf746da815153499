// Tests cell texts against the terms of a search. The result is that of trying every term in
// term order, but the cost per cell does not grow with the number of terms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/aho_corasick.h"
#include "search/model.h"
#include "search/numeric.h"

namespace tavolix {

enum class BackendKind { TableQuery, Automation };

// The rule for one cell and one term, as the plain term loop applies it.
bool CellMatchesTerm(std::string_view cell, std::string_view term, BackendKind backend,
                     const SearchOptions& options);

struct TermHit {
    std::uint32_t term = 0;  // index into the term list
    bool numeric = false;    // an equals match of a numeric cell through the table query
};

class TermMatcher {
  public:
    TermMatcher(TermList terms, const SearchOptions& options, BackendKind backend);
    ~TermMatcher();
    TermMatcher(const TermMatcher&) = delete;
    TermMatcher& operator=(const TermMatcher&) = delete;

    // Replaces `hits` with the cell's matching terms in term order: at most one when exactMatch
    // or singleSearch is on, else one per matching term.
    void Match(std::string_view cell, std::vector<TermHit>& hits);
    // False when Match would surely give no hit; a check cheap enough to make for every cell
    // before calling Match.
    bool MayMatch(std::string_view cell) const {
        return !plainContains_ || (automaton_ && automaton_->MayOccur(cell));
    }

    const TermList& Terms() const { return terms_; }
    // The 存在内容 text of a hit.
    std::string MatchedText(const TermHit& hit) const;

  private:
    void MatchContains(std::string_view text, std::vector<TermHit>& hits);
    void MatchEquals(std::string_view cell, std::string_view text, std::vector<TermHit>& hits);

    TermList terms_;
    SearchOptions options_;
    BackendKind backend_;
    // Contains: the terms' texts and their automaton (null when too big to build, then each
    // term is searched on its own).
    std::vector<std::string_view> patterns_;
    std::unique_ptr<AhoCorasick> automaton_;
    // Contains, case kept: the cell is scanned as it is, so the automaton's check applies.
    bool plainContains_ = false;
    // Equals: first term index of each distinct term text.
    std::unordered_map<std::string_view, std::uint32_t> firstIndex_;
    // Numeric terms sorted by value, one entry per distinct number with its first term index.
    struct NumericTerm {
        double value;
        std::uint32_t term;
    };
    std::vector<NumericTerm> numericTerms_;
    std::vector<std::optional<Decimal>> termNumbers_;  // by term index
    std::string folded_;                               // reused per cell
};

}  // namespace tavolix
