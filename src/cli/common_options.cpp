// The shared options' table entries and the texts they build.
#include "cli/common_options.h"

#include "cli/terms_file.h"
#include "search/model.h"

namespace tavolix {

// Defines the option table entries that several commands list by address, and turns their parsed
// values into what a run needs. TermSourcesOf only collects strings; ReadSearchText opens the
// terms files later, when the command runs, and joins everything into one search text. The extern
// declarations in the header give these constexpr objects external linkage, so it must be included
// before them.
constexpr OptionDef kTermOption{
    .name = "--term",
    .value = "T",
    .help =
        "a term to find, exactly as given (nothing is trimmed; the character with code 5 "
        "separates terms here too)",
    .kind = ValueKind::Text,
    .repeatable = true,
};

constexpr OptionDef kContentOption{
    .name = "--content",
    .value = "TEXT",
    .help = "a search text as typed in the window: terms separated by the character with code 5",
    .kind = ValueKind::Text,
    .repeatable = true,
};

constexpr OptionDef kTermsFileOption{
    .name = "--terms-file",
    .value = "F",
    .help =
        "terms, one per line (UTF-8 or GB18030), from a file or a pipe;\n"
        "- reads them from standard input",
    .kind = ValueKind::Text,
    .repeatable = true,
};

constexpr OptionDef kFormatOption{
    .name = "--format",
    .help =
        "one JSON object per row (default), tab-separated columns,\n"
        "CSV (UTF-8, RFC 4180) or an .xlsx workbook (needs --output)",
    .kind = ValueKind::Choice,
    .choices = kRowFormNames,
};

constexpr OptionDef kOutputOption{
    .name = "--output",
    .value = "FILE",
    .help =
        "write the rows to FILE instead of standard output; an existing\n"
        "FILE is replaced only once the new one is complete",
    .kind = ValueKind::Text,
};

constexpr OptionDef kIgnoreCaseOption{
    .name = "--ignore-case",
    .help = "fold letters (Latin, Greek, Cyrillic, full-width) before comparing",
};

constexpr OptionDef kJobsOption{
    .name = "--jobs",
    .value = "N",
    .help = "files read at a time (default: one per core); the output stays in file order",
    .kind = ValueKind::Integer,
    .min = 1,
    .max = 256,
};

TermSources TermSourcesOf(const ParsedArgs& args) {
    // Both options are asked for in one call, so their values come back as one list in
    // command-line order; two calls would group them by option.
    return {args.Values({&kTermOption, &kContentOption}), args.Values({&kTermsFileOption})};
}

std::string ReadSearchText(const TermSources& sources) {
    std::vector<std::string> pieces = sources.pieces;
    for (const auto& file : sources.files) {
        std::string terms = ReadTermsFile(file);
        // A terms file without terms adds no piece, and so no stray separator.
        if (!terms.empty()) pieces.push_back(std::move(terms));
    }
    std::string text;
    for (const auto& piece : pieces) {
        // The test is on the text so far, not on the position. With S as the separator, the pieces
        // "", "a", "", "b" give "aSSb": a leading empty piece leaves nothing, an inner one leaves
        // a doubled separator.
        if (!text.empty()) text += TermSeparator;
        text += piece;
    }
    return text;
}

RowForm RowFormOf(const ParsedArgs& args) {
    // The cast needs kRowFormNames in the order of RowForm; index 0 is the form used when --format
    // is absent.
    return static_cast<RowForm>(args.Choice(kFormatOption, 0));
}

}  // namespace tavolix
