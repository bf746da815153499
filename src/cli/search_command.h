// tavolix search: the main search over files and folders.
#pragma once

#include "cli/command.h"
#include "cli/common_options.h"
#include "search/model.h"

namespace tavolix {

struct SearchArgs {
    SearchOptions options;
    int jobs = 0;     // 0: one per core
    int offices = 0;  // normal mode; 0: as the files' number and size pay for
    TermSources terms;
    RowForm form = RowForm::JsonLines;
    std::string output;  // --output: the rows go to this file
    std::string record;  // --record: the files and rows also go to this search record
    bool notFound = false;
    std::vector<std::string> paths;

    bool operator==(const SearchArgs&) const = default;
};

// Throws UsageError.
SearchArgs ParseSearchArgs(const ParsedArgs& args);

const Command& SearchCommand();

}  // namespace tavolix
