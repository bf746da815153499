// tavolix convert: spreadsheets into text files, as the window's 表格批量转TXT writes them.
#pragma once

#include "cli/command.h"
#include "records/convert_output.h"

namespace tavolix {

struct ConvertArgs {
    std::string out;
    int jobs = 0;  // 0: one per core
    TextEncoding encoding = TextEncoding::Gb18030;
    std::vector<std::string> paths;

    bool operator==(const ConvertArgs&) const = default;
};

// Throws UsageError.
ConvertArgs ParseConvertArgs(const ParsedArgs& args);

const Command& ConvertCommand();

}  // namespace tavolix
