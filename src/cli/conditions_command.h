// tavolix conditions: the conditional search through the office, or over the built-in reader.
#pragma once

#include "advanced/condition_scan.h"
#include "cli/command.h"
#include "cli/common_options.h"

namespace tavolix {

struct ConditionsArgs {
    ConditionScope scope = ConditionScope::ByCell;
    SearchCondition condition = SearchCondition::AllPresent;
    bool ignoreCase = false;
    bool table = false;  // the built-in reader's texts instead of the office's
    TermSources terms;
    RowForm form = RowForm::JsonLines;
    std::string output;  // --output: the rows go to this file
    std::vector<std::string> paths;

    bool operator==(const ConditionsArgs&) const = default;
};

// Throws UsageError.
ConditionsArgs ParseConditionsArgs(const ParsedArgs& args);

const Command& ConditionsCommand();

}  // namespace tavolix
