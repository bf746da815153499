// tavolix conditions: every cell or row tested for how many of the terms it holds.
#include "cli/conditions_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "advanced/condition_check.h"
#include "advanced/table_workbook.h"
#include "cli/lazy_automation.h"
#include "cli/row_output.h"
#include "cli/row_stream.h"
#include "cli/search_paths.h"

namespace tavolix {

namespace {

// In the order of ConditionScope and SearchCondition.
constexpr std::string_view kScopes[] = {"cell", "row"};
// ParseConditionsArgs casts the index of the chosen word straight to the enum, so a reordering
// here would still compile and select another condition.
constexpr std::string_view kConditions[] = {"all", "one", "none", "first"};

constexpr OptionDef kScopeOption{
    .name = "--scope",
    .help = "test every cell on its own, or the cells of each row joined",
    .kind = ValueKind::Choice,
    .choices = kScopes,
    .required = true,
};
constexpr OptionDef kConditionOption{
    .name = "--condition",
    .help =
        "all: every term occurs (同时存在); one: exactly one does (单一存在);\n"
        "none: no term does (都不存在); first: the first term does and no other\n"
        "(内容1存在内容2不存在)",
    .kind = ValueKind::Choice,
    .choices = kConditions,
    .required = true,
};

// In the order of the choices; automation is the default, as in the window.
constexpr std::string_view kBackends[] = {"table", "automation"};

constexpr OptionDef kBackendOption{
    .name = "--backend",
    .help =
        "automation: LibreOffice, texts as Calc shows them (default);\n"
        "table: the built-in reader's stored texts, at the reader's speed",
    .kind = ValueKind::Choice,
    .choices = kBackends,
};

constexpr std::string_view kDetails =
    "Every file is read through LibreOffice, or with --backend table through the built-in reader\n"
    "(no office needed); a file the back end cannot open gives its open-failure row. Row hits\n"
    "are addressed from column A to the last used column (A7:F7); the matched column holds the\n"
    "whole search text.\n"
    "\n"
    "exit codes: 0 a row was produced; 1 none; 2 a usage error, an unreadable terms file, no\n"
    "path that could be read, or the automation back end without LibreOffice.\n";

// Arguments, terms and paths are all checked before LibreOffice is started or the output is
// opened, so a mistake in them costs neither.
int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const ConditionsArgs args = ParseConditionsArgs(parsed);
    // The command's table sets no minimum of operands; an empty list is refused here, with the
    // request check's own wording.
    if (args.paths.empty())
        throw UsageError{std::string(RequestProblemText(RequestProblem::NoFiles))};
    ConditionRequest request;
    // The terms files have to be read before the check, because the terms being checked may come
    // from them.
    request.content = ReadSearchText(args.terms);
    request.terms = SplitContent(request.content);
    request.condition = args.condition;
    request.ignoreCase = args.ignoreCase;
    if (auto problem = CheckConditionRequest(request); problem != RequestProblem::None)
        throw UsageError{std::string(RequestProblemText(problem))};

    // A missing path is named; its open-failure row would be a second report, and a row that
    // makes the run look as if it had found something.
    ExpandedPaths expanded = ExpandPaths(args.paths, MissingPaths::Drop);
    for (const auto& line : expanded.problems) std::fprintf(stderr, "tavolix: %s\n", line.c_str());
    // Only a run in which every path failed stops here. With 2 of 3 paths unreadable it goes on,
    // and RunSummary receives the 2 at the end.
    if (expanded.unreadable == args.paths.size())
        throw CommandFailure{"no path could be read; nothing was searched"};

    // Terms files count as inputs too, so that --output cannot name one of them and replace it.
    std::vector<std::string> inputs = expanded.files;
    inputs.insert(inputs.end(), args.terms.files.begin(), args.terms.files.end());
    RefuseOutputOverInput("--output", args.output, inputs);

    // Without an office the window gives every file its open-failure row; here that would be
    // a run that read nothing ending as if it had found rows.
    LazyAutomation automation(context.automation);
    // LibreOffice is started only when it will be used: not for --backend table, and not when the
    // paths gave no files.
    if (!args.table && !expanded.files.empty() && !automation.StartApplication())
        throw CommandFailure{std::string(RequestProblemText(RequestProblem::NoApplication)) +
                             " (--backend table reads the files without LibreOffice)"};
    // Declared before readerTexts, which is built on it, so it is destroyed after it.
    ReaderTableBackend reader;
    TableWorkbook readerTexts(reader);
    struct PartlyRead {
        std::string path, sheetRef;
        ReadError error;
    };
    std::vector<PartlyRead> partlyRead;
    // Partly read sheets are only collected during the scan and reported after Commit, so that
    // their messages do not fall between the rows.
    readerTexts.SetPartlyRead(
        [&](const std::string& path, const std::string& sheetRef, const ReadError& error) {
            partlyRead.push_back({path, sheetRef, error});
        });
    // The two objects have different types, and the conditional operator needs a common one, hence
    // the casts to the base pointer.
    AutomationBackend* cells = args.table ? static_cast<AutomationBackend*>(&readerTexts)
                                          : static_cast<AutomationBackend*>(&automation);
    // The stream writes through the printer of this object, so the destination has to exist first
    // and outlive the stream.
    RowDestination output(args.form, args.output);
    RowStream stream(output.Printer(), expanded.files.size());
    // Nothing in this function sets the flag; the scan takes one as a parameter.
    StopFlag stop{false};
    RunConditionFiles(expanded.files, request, args.scope, cells, stop, stream.Callbacks());
    // Finish comes before Commit so that the stream is done with its rows before the output is
    // made final. An exception from the scan skips Commit altogether.
    stream.Finish();
    output.Commit();
    for (const auto& sheet : partlyRead) SayPartlyRead(sheet.path, sheet.sheetRef, sheet.error);
    if (std::string summary = RunSummary(expanded.unreadable, stream.Unopened()); !summary.empty())
        std::fprintf(stderr, "tavolix: %s\n", summary.c_str());
    // Rows alone decide the code; unreadable paths and partly read sheets are reported above but
    // do not change it.
    return stream.Rows() > 0 ? 0 : 1;
}

}  // namespace

ConditionsArgs ParseConditionsArgs(const ParsedArgs& parsed) {
    ConditionsArgs args;
    // The table marks both --scope and --condition as required, so the fallback 0 is not a
    // documented default.
    args.scope = static_cast<ConditionScope>(parsed.Choice(kScopeOption, 0));
    args.condition = static_cast<SearchCondition>(parsed.Choice(kConditionOption, 0));
    args.ignoreCase = parsed.Has(kIgnoreCaseOption);
    // The fallback is index 1, automation, whereas the cells command falls back to the reader for
    // the same two words.
    args.table = parsed.Choice(kBackendOption, 1) == 0;
    args.terms = TermSourcesOf(parsed);
    args.form = RowFormOf(parsed);
    args.output = parsed.Value(kOutputOption);
    args.paths = parsed.operands;
    return args;
}

const Command& ConditionsCommand() {
    static const Command command{
        .def =
            {
                .name = "conditions",
                .summary = "Lists the cells or rows that hold the terms under a condition.",
                .operands = "PATH...",
                .options = {&kScopeOption, &kConditionOption, &kBackendOption, &kIgnoreCaseOption,
                            &kTermOption, &kTermsFileOption, &kContentOption, &kFormatOption,
                            &kOutputOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
