// tavolix cells: every non-empty cell of a workbook as a back end reads it.
#pragma once

#include "cli/command.h"

namespace tavolix {

struct CellsArgs {
    bool automation = false;  // through the office instead of the built-in reader
    std::string file;

    bool operator==(const CellsArgs&) const = default;
};

// Throws UsageError.
CellsArgs ParseCellsArgs(const ParsedArgs& args);

const Command& CellsCommand();

}  // namespace tavolix
