// Options that several commands share, declared once, and what they turn into.
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/row_printer.h"

namespace tavolix {

extern const OptionDef kTermOption;       // --term T, repeatable
extern const OptionDef kContentOption;    // --content TEXT, repeatable
extern const OptionDef kTermsFileOption;  // --terms-file F, repeatable; "-" is standard input
extern const OptionDef kFormatOption;     // --format json|tsv|csv|xlsx
extern const OptionDef kOutputOption;     // --output FILE
extern const OptionDef kIgnoreCaseOption;
extern const OptionDef kJobsOption;  // --jobs N, 1 to 256

// Where the search text of a run comes from; files are read only when the command runs.
struct TermSources {
    std::vector<std::string> pieces;  // --term and --content values, in command-line order
    std::vector<std::string> files;   // --terms-file values

    bool operator==(const TermSources&) const = default;
};

TermSources TermSourcesOf(const ParsedArgs& args);

// The search text: the pieces, then each file's lines, joined by the term separator. Throws
// CommandFailure for a terms file that cannot be read.
std::string ReadSearchText(const TermSources& sources);

RowForm RowFormOf(const ParsedArgs& args);

}  // namespace tavolix
