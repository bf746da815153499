// tavolix terms: the terms the import window would append, one per line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace tavolix {

struct TermsArgs {
    enum class Scope { All, Column, Row };
    enum class CleanUp { Prefix, Inner, Suffix };

    std::string file;
    Scope scope = Scope::All;
    std::string name;        // column letters (upper case) or row number of the scope
    bool automation = true;  // LibreOffice (default) or the built-in reader
    std::vector<std::pair<CleanUp, std::string>> cleanUps;  // in command-line order

    bool operator==(const TermsArgs&) const = default;
};

// Throws UsageError.
TermsArgs ParseTermsArgs(const ParsedArgs& args);

const Command& TermsCommand();

}  // namespace tavolix
