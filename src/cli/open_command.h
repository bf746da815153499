// tavolix open: a workbook shown in the office at a sheet and a cell.
#pragma once

#include "cli/command.h"

namespace tavolix {

struct OpenArgs {
    std::string file;
    int sheet = 1;
    std::string cell = "A1";  // a cell (B7) or a range (A7:F7)

    bool operator==(const OpenArgs&) const = default;
};

// Throws UsageError.
OpenArgs ParseOpenArgs(const ParsedArgs& args);

const Command& OpenCommand();

}  // namespace tavolix
