// tavolix record: the rows (or the files) of a search record, printed as a search prints them.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/common_options.h"

namespace tavolix {

struct RecordArgs {
    std::string file;
    RowForm form = RowForm::JsonLines;
    std::string output;
    bool files = false;  // --files: the record's file list instead of its rows

    bool operator==(const RecordArgs&) const = default;
};

// Throws UsageError.
RecordArgs ParseRecordArgs(const ParsedArgs& args);

const Command& RecordCommand();

}  // namespace tavolix
