// tavolix search: options, then the same file loop as the window, rows printed as files finish.
#include "cli/search_command.h"

#include <cstdio>

#include "cli/lazy_automation.h"
#include "cli/row_stream.h"
#include "cli/search_paths.h"
#include "search/request_check.h"
#include "search/search_run.h"

namespace tavolix {

namespace {

constexpr std::string_view kModes[] = {"smart", "normal"};

constexpr OptionSpec kModeOption{
    .name = "--mode",
    .help =
        "smart (default): the built-in reader, LibreOffice for files it cannot read;\n"
        "normal: every file through LibreOffice, texts as Calc shows them",
    .kind = ValueKind::Choice,
    .choices = kModes,
};
constexpr OptionSpec kExactOption{
    .name = "--exact",
    .help = "a cell matches only when it equals a term (numbers within 1e-7 in the smart mode)",
};
constexpr OptionSpec kSingleOption{
    .name = "--single",
    .help = "at most one row per cell, for the first matching term",
};
constexpr OptionSpec kWholeRowOption{
    .name = "--whole-row",
    .help = "the content column holds the whole row, cells joined by the code-5 character",
};
constexpr OptionSpec kNotFoundOption{
    .name = "--not-found",
    .help = "print, instead of the rows, the terms that no row matched, one per line",
};

constexpr std::string_view kDetails =
    "PATHs are files or folders; a folder is walked as a whole tree (its own .xls, .xlsx and .et\n"
    "files before those of its subfolders). A path that does not exist or cannot be read is\n"
    "named on standard error, with a summary at the end.\n"
    "\n"
    "exit codes: 0 a row was produced; 1 none; 2 a usage error, an unreadable terms file, no\n"
    "path that could be read, or the normal mode without LibreOffice.\n";

int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const SearchArgs args = ParseSearchArgs(parsed);
    const std::string searchText = ReadSearchText(args.terms);
    if (auto problem = CheckSearchRequest(searchText, args.paths.size());
        problem != RequestProblem::None)
        throw UsageError{std::string(RequestProblemText(problem))};

    ExpandedPaths expanded = ExpandPaths(args.paths);
    for (const auto& line : expanded.problems) std::fprintf(stderr, "tavolix: %s\n", line.c_str());
    if (expanded.unreadable == args.paths.size())
        throw CommandFailure{"no path could be read; nothing was searched"};

    SearchRequest request;
    request.options = args.options;
    request.jobs = args.jobs;
    request.files = std::move(expanded.files);
    request.terms = BuildSearchTerms(searchText, args.options.ignoreCase);

    LazyAutomation automation(context.automation);
    if (request.options.mode == SearchMode::Normal && !automation.StartApplication())
        throw CommandFailure{std::string(RequestProblemText(RequestProblem::NoApplication))};

    std::unique_ptr<RowPrinter> printer =
        args.notFound ? nullptr : MakeRowPrinter(args.form, stdout);
    RowStream stream(printer.get(), request.files.size());
    StopFlag stop{false};
    RunSearchFiles(
        request, [] { return std::make_unique<ReaderTableBackend>(); }, &automation, stop,
        stream.Callbacks());
    stream.Finish();

    if (args.notFound) {
        std::vector<std::string>& matched = stream.MatchedTexts();
        std::vector<ResultRow> found(matched.size());
        for (std::size_t i = 0; i < matched.size(); ++i)
            found[i].matchedText = std::move(matched[i]);
        for (const auto& term : NotFoundList(searchText, found)) std::printf("%s\n", term.c_str());
        std::fflush(stdout);
    }
    if (std::string summary = RunSummary(expanded.unreadable, stream.Unopened()); !summary.empty())
        std::fprintf(stderr, "tavolix: %s\n", summary.c_str());
    return stream.Rows() > 0 ? 0 : 1;
}

}  // namespace

SearchArgs ParseSearchArgs(const ParsedArgs& parsed) {
    SearchArgs args;
    args.options.mode = parsed.Choice(kModeOption, 0) == 0 ? SearchMode::Smart : SearchMode::Normal;
    args.options.exactMatch = parsed.Has(kExactOption);
    args.options.ignoreCase = parsed.Has(kIgnoreCaseOption);
    args.options.singleSearch = parsed.Has(kSingleOption);
    args.options.wholeRow = parsed.Has(kWholeRowOption);
    args.jobs = static_cast<int>(parsed.Integer(kJobsOption, 0));
    args.terms = TermSourcesOf(parsed);
    args.form = RowFormOf(parsed);
    args.notFound = parsed.Has(kNotFoundOption);
    args.paths = parsed.operands;
    return args;
}

const Command& SearchCommand() {
    static const Command command{
        .spec =
            {
                .name = "search",
                .summary = "Finds the terms in spreadsheet files and folders; one row per hit.",
                .operands = "PATH...",
                .options = {&kModeOption, &kExactOption, &kIgnoreCaseOption, &kSingleOption,
                            &kWholeRowOption, &kTermOption, &kTermsFileOption, &kContentOption,
                            &kJobsOption, &kFormatOption, &kNotFoundOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
