#include "advanced/condition_scan.h"

#include <unordered_map>

#include "search/address.h"
#include "search/aho_corasick.h"

namespace tavolix {

ConditionMatcher::ConditionMatcher(const TermList& terms, SearchCondition condition,
                                   bool ignoreCase)
    : condition_(condition), ignoreCase_(ignoreCase) {
    for (const auto& t : terms) terms_.push_back(ignoreCase ? FoldCase(t) : t);
    std::unordered_map<std::string_view, std::size_t> distinct;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        auto [it, inserted] = distinct.emplace(terms_[i], patterns_.size());
        if (inserted) {
            patterns_.push_back(terms_[i]);
            multiplicity_.push_back(0);
        }
        ++multiplicity_[it->second];
        if (i == 0) firstPattern_ = it->second;
    }
    automaton_ = AhoCorasick::Build(patterns_);
}

ConditionMatcher::~ConditionMatcher() = default;

bool ConditionMatcher::Accepts(std::string_view unit) {
    const std::size_t n = terms_.size();
    if (n == 0)
        return condition_ == SearchCondition::AllPresent ||
               condition_ == SearchCondition::NonePresent;
    std::string_view text = unit;
    if (ignoreCase_) {
        folded_.clear();
        FoldCaseInto(unit, folded_);
        text = folded_;
    }
    // k counts terms with repetitions: a term listed twice counts twice.
    std::size_t k = 0;
    bool firstFound = false;
    auto found = [&](std::uint32_t p) {
        k += multiplicity_[p];
        if (p == firstPattern_) firstFound = true;
    };
    if (automaton_) {
        automaton_->Scan(text, found);
    } else {
        for (std::uint32_t p = 0; p < patterns_.size(); ++p)
            if (text.find(patterns_[p]) != std::string_view::npos) found(p);
    }
    switch (condition_) {
        case SearchCondition::AllPresent:
            return k == n;
        case SearchCondition::ExactlyOnePresent:
            return k == 1;
        case SearchCondition::NonePresent:
            return k == 0;
        case SearchCondition::FirstPresentOthersAbsent:
            // Only t1 may occur, and only once: a second listing of t1 is one of the others.
            return firstFound && k == 1;
    }
    return false;
}

namespace {

template <typename PerRow>
void ScanWorkbook(const std::string& path, AutomationBackend* app,
                  const std::function<void(const std::string&)>& status,
                  std::vector<ResultRow>& out, PerRow&& perRow) {
    if (!app || !app->OpenWorkbook(path)) {
        out.push_back(OpenFailureRow(path));
        return;
    }
    if (status) status(path);
    const int sheets = app->SheetCount();
    for (int s = 1; s <= sheets && !app->WorkbookLost(); ++s) {
        app->SelectSheet(s);
        const UsedRange used = app->ReadUsedRange();
        const std::string sheetRef = FormatSheetRef(s, app->SheetName());
        for (std::int64_t row = used.firstRow; row <= used.lastRow; ++row) {
            const std::size_t before = out.size();
            perRow(sheetRef, used, row);
            // Empty texts from a workbook that went away would pass for cells without the terms.
            if (app->WorkbookLost()) {
                out.resize(before);
                break;
            }
        }
    }
    if (app->WorkbookLost()) out.push_back(OpenFailureRow(path));
    app->CloseWorkbook();
}

}  // namespace

void ScanFileByCell(const std::string& path, const ConditionRequest& request,
                    ConditionMatcher& matcher, AutomationBackend* app,
                    const std::function<void(const std::string&)>& status,
                    std::vector<ResultRow>& out) {
    const std::string fileName = FileNameOf(path);
    ScanWorkbook(
        path, app, status, out,
        [&](const std::string& sheetRef, const UsedRange& used, std::int64_t row) {
            for (std::int64_t column = used.firstColumn; column <= used.lastColumn; ++column) {
                std::string text = app->CellText(column, row);
                if (matcher.Accepts(text))
                    out.push_back({"", fileName, path, sheetRef, MakeCellAddress(column, row),
                                   request.content, std::move(text)});
            }
        });
}

void ScanFileByRow(const std::string& path, const ConditionRequest& request,
                   ConditionMatcher& matcher, AutomationBackend* app,
                   const std::function<void(const std::string&)>& status,
                   std::vector<ResultRow>& out) {
    const std::string fileName = FileNameOf(path);
    ScanWorkbook(path, app, status, out,
                 [&](const std::string& sheetRef, const UsedRange& used, std::int64_t row) {
                     std::string text;
                     for (std::int64_t column = used.firstColumn; column <= used.lastColumn;
                          ++column) {
                         text += app->CellText(column, row);
                         text += TermSeparator;
                     }
                     if (matcher.Accepts(text))
                         out.push_back(
                             {"", fileName, path, sheetRef,
                              MakeCellAddress(1, row) + ":" + MakeCellAddress(used.lastColumn, row),
                              request.content, std::move(text)});
                 });
}

SearchSummary RunConditionFiles(const std::vector<std::string>& files,
                                const ConditionRequest& request, ConditionScope scope,
                                AutomationBackend* app, StopFlag& stop,
                                const SearchCallbacks& callbacks,
                                const std::function<void(const std::string&)>& opened) {
    SearchSummary summary;
    ConditionMatcher matcher(request.terms, request.condition, request.ignoreCase);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stop.load()) {
            summary.stopped = true;
            break;
        }
        if (callbacks.status) callbacks.status(files[i]);
        std::vector<ResultRow> rows;
        if (scope == ConditionScope::ByCell)
            ScanFileByCell(files[i], request, matcher, app, opened, rows);
        else
            ScanFileByRow(files[i], request, matcher, app, opened, rows);
        ++summary.filesScanned;
        if (callbacks.rows) callbacks.rows(i, rows);
        if (callbacks.fileDone) callbacks.fileDone(i);
    }
    return summary;
}

}  // namespace tavolix
