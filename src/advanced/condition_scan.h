// Condition scans: every cell, or every row joined, tested for which of the terms it holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/model.h"
#include "search/scan.h"
#include "search/search_run.h"

namespace tavolix {

enum class SearchCondition {
    AllPresent,               // 同时存在
    ExactlyOnePresent,        // 单一存在
    NonePresent,              // 都不存在
    FirstPresentOthersAbsent  // 内容1存在内容2不存在
};

class AhoCorasick;

// Counts, with repetitions, the terms a text contains, at a cost that does not grow with the
// number of terms.
class ConditionMatcher {
  public:
    ConditionMatcher(const TermList& terms, SearchCondition condition, bool ignoreCase);
    ~ConditionMatcher();
    ConditionMatcher(const ConditionMatcher&) = delete;
    ConditionMatcher& operator=(const ConditionMatcher&) = delete;

    bool Accepts(std::string_view unitText);

  private:
    TermList terms_;  // folded when case is ignored
    SearchCondition condition_;
    bool ignoreCase_;
    std::vector<std::string_view> patterns_;  // distinct terms
    std::vector<std::size_t> multiplicity_;   // how often each distinct term is listed
    std::size_t firstPattern_ = 0;            // pattern of the first term
    std::unique_ptr<AhoCorasick> automaton_;
    std::string folded_;
};

struct ConditionRequest {
    TermList terms;  // SplitContent of the content text, not folded
    SearchCondition condition = SearchCondition::AllPresent;
    std::string content;  // the content text, shown in every hit row
    bool ignoreCase = false;
};

void ScanFileByCell(const std::string& path, const ConditionRequest& request,
                    ConditionMatcher& matcher, AutomationBackend* app,
                    const std::function<void(const std::string&)>& status,
                    std::vector<ResultRow>& out);
void ScanFileByRow(const std::string& path, const ConditionRequest& request,
                   ConditionMatcher& matcher, AutomationBackend* app,
                   const std::function<void(const std::string&)>& status,
                   std::vector<ResultRow>& out);

enum class ConditionScope { ByCell, ByRow };

// The file loop of a conditional search: every file in list order through the application,
// the stop flag read before each file, each file's rows handed on when it is done. The callbacks
// and `opened` (a workbook has opened, as the scans report it) are called from this thread.
SearchSummary RunConditionFiles(const std::vector<std::string>& files,
                                const ConditionRequest& request, ConditionScope scope,
                                AutomationBackend* app, StopFlag& stop,
                                const SearchCallbacks& callbacks,
                                const std::function<void(const std::string&)>& opened = {});

}  // namespace tavolix
