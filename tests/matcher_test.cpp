#include "search/matcher.h"

#include <gtest/gtest.h>

#include <random>

namespace tavolix {
namespace {

SearchOptions Opts(bool exact, bool ignoreCase = false, bool single = false) {
    SearchOptions o;
    o.exactMatch = exact;
    o.ignoreCase = ignoreCase;
    o.singleSearch = single;
    return o;
}

TEST(CellMatchesTerm, Rules) {
    const auto T = BackendKind::TableQuery;
    const auto A = BackendKind::Automation;
    struct Case {
        const char* cell;
        const char* term;
        BackendKind backend;
        SearchOptions options;
        bool match;
    } cases[] = {
        {"abc", "b", T, Opts(false), true},
        {"abc", "B", T, Opts(false), false},
        {"aBc", "b", A, Opts(false, true), true},
        {"3.5", "3.5", A, Opts(false), true},
        {"", "a", T, Opts(false), false},
        {"3.5", "3.50", T, Opts(true), true},  // numeric tolerance in the table query
        {"0.30000001", "0.3", T, Opts(true), true},
        {"0.3000002", "0.3", T, Opts(true), false},
        {"1.00000005", "1", T, Opts(true), true},
        {"0.3000001", "0.3", T, Opts(true), true},  // the tolerance holds for the decimals
        {"1.0000001", "1", T, Opts(true), true},
        {"1e-7", "0", T, Opts(true), true},
        {"0.30000011", "0.3", T, Opts(true), false},
        {"110101199003071235", "110101199003071234", T, Opts(true), false},  // long IDs
        {"110101199003071234", "110101199003071234", T, Opts(true), true},
        {"7", "seven", T, Opts(true), false},  // numeric cell, text term
        {"007", "7", T, Opts(true), true},
        {"abc", "abc", T, Opts(true), true},
        {"ABC", "abc", T, Opts(true, true), true},
        {"ABC", "abc", T, Opts(true, false), false},
        {"3.0", "3", A, Opts(true), false},  // automation compares text only
        {"3", "3", A, Opts(true), true},
        {"abcd", "abc", A, Opts(true), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellMatchesTerm(c.cell, c.term, c.backend, c.options), c.match)
            << c.cell << " / " << c.term;
}

// The plain loop: every term in order, stopping at the first when exact or single.
std::vector<std::uint32_t> PlainLoop(std::string_view cell, const TermList& terms,
                                     BackendKind backend, const SearchOptions& options) {
    std::vector<std::uint32_t> hits;
    for (std::uint32_t i = 0; i < terms.size(); ++i) {
        if (!CellMatchesTerm(cell, terms[i], backend, options)) continue;
        hits.push_back(i);
        if (options.exactMatch || options.singleSearch) break;
    }
    return hits;
}

TEST(TermMatcher, GivesThePlainLoopsRowsForEveryOptionCombination) {
    std::mt19937 rng(7);
    const std::string alphabet[] = {"a", "b", "A", "1", "0", ".", "中", "文", "É", "é", " "};
    auto randomText = [&](int maxLen) {
        std::string s;
        int len = static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1));
        for (int i = 0; i < len; ++i) s += alphabet[rng() % std::size(alphabet)];
        return s;
    };
    for (int round = 0; round < 60; ++round) {
        TermList terms;
        // Odd rounds: a few terms of two bytes or more, the shape the matcher filters with a
        // bit set of term hashes before running its automaton.
        bool fewLongTerms = round % 2 == 1;
        int count = 1 + static_cast<int>(rng() % (fewLongTerms ? 4 : 12));
        for (int i = 0; i < count; ++i) {
            std::string t = randomText(4);
            if (t.empty()) t = "a";
            if (fewLongTerms && t.size() < 2) t += "b";
            terms.push_back(t);
        }
        if (round % 3 == 0) terms.push_back(terms.front());  // duplicates
        for (int mask = 0; mask < 8; ++mask) {
            SearchOptions o = Opts(mask & 1, mask & 2, mask & 4);
            TermList used = o.ignoreCase ? TermList{} : terms;
            if (o.ignoreCase)
                for (const auto& t : terms) used.push_back(FoldCase(t));
            for (BackendKind backend : {BackendKind::TableQuery, BackendKind::Automation}) {
                TermMatcher matcher(used, o, backend);
                std::vector<TermHit> hits;
                for (int k = 0; k < 40; ++k) {
                    std::string cell = k % 5 == 0 ? used[rng() % used.size()] : randomText(8);
                    matcher.Match(cell, hits);
                    std::vector<std::uint32_t> got;
                    for (auto& h : hits) got.push_back(h.term);
                    ASSERT_EQ(got, PlainLoop(cell, used, backend, o))
                        << "cell '" << cell << "' mask " << mask << " backend "
                        << static_cast<int>(backend);
                    if (!got.empty()) {
                        EXPECT_TRUE(matcher.MayMatch(cell)) << "cell " << cell;
                    }
                }
            }
        }
    }
}

TEST(TermMatcher, MatchedTextOfANumericEqualsMatchIsTheTermsNumber) {
    TermMatcher matcher({"x", "3.50", "3.5"}, Opts(true), BackendKind::TableQuery);
    std::vector<TermHit> hits;
    matcher.Match("3.5", hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].term, 1u);
    EXPECT_TRUE(hits[0].numeric);
    EXPECT_EQ(matcher.MatchedText(hits[0]), "3.5");
}

TEST(TermMatcher, NumbersNearTheToleranceAndLongIdsFollowThePlainLoop) {
    // Texts around the tolerance's edge, and 18-digit IDs of which several share one double.
    std::mt19937 rng(11);
    const std::string bases[] = {"0.3", "1", "0", "-0.3", "110101199003071234", "1e-7", "2.5"};
    const std::string tails[] = {"", "0", "000001", "0000001", "00000010", "00000011", "9999999"};
    auto randomNumber = [&] {
        std::string n = bases[rng() % std::size(bases)];
        std::string tail = tails[rng() % std::size(tails)];
        if (n.find_first_of(".e") == std::string::npos && !tail.empty()) {
            if (n.size() > 10) {
                n.back() = static_cast<char>('0' + rng() % 10);  // a neighbouring ID
                if (rng() % 2) n += "." + tail;
                return n;
            }
            n += ".";
        }
        return n.find('e') == std::string::npos ? n + tail : n;
    };
    for (int round = 0; round < 200; ++round) {
        TermList terms;
        for (int i = 0; i < 6; ++i) terms.push_back(randomNumber());
        TermMatcher matcher(terms, Opts(true), BackendKind::TableQuery);
        std::vector<TermHit> hits;
        for (int k = 0; k < 20; ++k) {
            std::string cell = randomNumber();
            matcher.Match(cell, hits);
            std::vector<std::uint32_t> got;
            for (auto& h : hits) got.push_back(h.term);
            ASSERT_EQ(got, PlainLoop(cell, terms, BackendKind::TableQuery, Opts(true)))
                << "cell " << cell;
        }
    }
    TermMatcher ids({"110101199003071234", "110101199003071235"}, Opts(true),
                    BackendKind::TableQuery);
    std::vector<TermHit> hits;
    ids.Match("110101199003071235", hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].term, 1u);
    EXPECT_EQ(ids.MatchedText(hits[0]), "110101199003071235");
    ids.Match("110101199003071233", hits);
    EXPECT_TRUE(hits.empty());
}

TEST(TermMatcher, ManyTermsFindOverlappingAndNestedOccurrences) {
    TermList terms;
    for (int i = 0; i < 2000; ++i) terms.push_back("ID" + std::to_string(100000 + i));
    terms.push_back("D1000");
    terms.push_back("1");
    TermMatcher matcher(terms, Opts(false), BackendKind::TableQuery);
    std::vector<TermHit> hits;
    matcher.Match("xxID100001yyID101999", hits);
    std::vector<std::uint32_t> got;
    for (auto& h : hits) got.push_back(h.term);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 1999, 2000, 2001}));
}

TEST(TermMatcher, LargeListsOverManyBytesFollowThePlainLoop) {
    // Terms over all byte values make more states than the automaton gives table rows, so most
    // steps go through the compact states; cells are stitched from pieces of terms so that
    // long partial matches fail over to suffixes.
    std::mt19937 rng(17);
    TermList terms;
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        std::size_t len = 2 + rng() % 9;
        for (std::size_t k = 0; k < len; ++k) t += static_cast<char>(rng() % 256);
        terms.push_back(t);
    }
    for (int i = 0; i < 200; ++i) terms.push_back(terms[rng() % terms.size()]);  // repeats
    for (int i = 0; i < 50; ++i) {                                               // nested
        const std::string& t = terms[rng() % 4000];
        terms.push_back(t.substr(rng() % t.size()));
    }
    for (bool single : {false, true}) {
        TermMatcher matcher(terms, Opts(false, false, single), BackendKind::TableQuery);
        std::vector<TermHit> hits;
        for (int k = 0; k < 3000; ++k) {
            std::string cell;
            for (int piece = 0; piece < 4; ++piece) {
                const std::string& t = terms[rng() % terms.size()];
                std::size_t from = rng() % t.size(), to = from + rng() % (t.size() - from + 1);
                cell += t.substr(from, to - from);
                if (rng() % 3 == 0) cell += static_cast<char>(rng() % 256);
            }
            matcher.Match(cell, hits);
            std::vector<std::uint32_t> got;
            for (auto& h : hits) got.push_back(h.term);
            ASSERT_EQ(got,
                      PlainLoop(cell, terms, BackendKind::TableQuery, Opts(false, false, single)))
                << "cell " << k;
            if (!got.empty()) {
                EXPECT_TRUE(matcher.MayMatch(cell)) << "cell " << k;
            }
        }
    }
}

}  // namespace
}  // namespace tavolix
