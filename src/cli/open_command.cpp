// tavolix open: Calc shows the cell until the user is done looking.
#include "cli/open_command.h"

#include <cstdio>
#include <iostream>

#include "cli/lazy_automation.h"
#include "cli/search_paths.h"
#include "platform/path_text.h"
#include "search/request_check.h"

namespace tavolix {

namespace {

// Shows one workbook at a sheet and cell, then blocks until a line or the end of input arrives.
// OpenCommand supplies the static table entry that leads to Run, which turns the parsed words into
// OpenArgs, checks the file, and then starts, opens and shows in that order. A step that fails
// ends the command by an exception.
constexpr OptionDef kSheetOption{
    .name = "--sheet",
    .value = "N",
    .help = "the sheet's number, from 1 (default 1)",
    .kind = ValueKind::Integer,
    .min = 1,
    .max = 100000,
};
constexpr OptionDef kCellOption{
    .name = "--cell",
    .value = "ADDRESS",
    .help = "the cell (B7) or range (A7:F7) to select (default A1)",
    .kind = ValueKind::Text,
};

constexpr std::string_view kDetails =
    "The office stays open until Enter (or the end of standard input) closes it.\n"
    "\n"
    "exit codes: 0 shown; 1 the workbook could not be shown at that sheet; 2 a usage error, or\n"
    "no LibreOffice.\n";

// A1 or A1:F7: letters then digits, once or twice.
bool IsCellRange(std::string_view s) {
    // Accepts one to three letters, then at least one digit, and nothing after. "AB12" stops at
    // letters = 2 and i = 4, its full length, and passes; "ABCD1", "B", "7" and "B7x" do not.
    auto cell = [](std::string_view c) {
        std::size_t i = 0;
        while (i < c.size() && ((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) ++i;
        std::size_t letters = i;
        while (i < c.size() && c[i] >= '0' && c[i] <= '9') ++i;
        return letters > 0 && letters <= 3 && i > letters && i == c.size();
    };
    // Splits at the first colon only. "A1:B2:C3" leaves "B2:C3" for the second test, which stops
    // at the colon; "A1:" leaves an empty half, which has no letters.
    std::size_t colon = s.find(':');
    return colon == std::string_view::npos ? cell(s)
                                           : cell(s.substr(0, colon)) && cell(s.substr(colon + 1));
}

int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const OpenArgs args = ParseOpenArgs(parsed);
    RequireFile(args.file);
    // Its destructor quits a started office on every way out of this function, by return or by
    // exception.
    LazyAutomation app(context.automation);
    // Leaves the failure's exit code at its default, while the two failures below set 1.
    if (!app.StartApplication())
        throw CommandFailure{std::string(RequestProblemText(RequestProblem::NoApplication))};
    if (!app.OpenWorkbook(args.file))
        throw CommandFailure{PathText(args.file) + ": LibreOffice cannot open it as a workbook", 1};
    if (!app.ShowCell(args.sheet, args.cell))
        throw CommandFailure{PathText(args.file) +
                                 ": cannot show that sheet and cell (no such sheet, or no display)",
                             1};
    // The office lives as long as this command: it ends when the user is done looking.
    std::fprintf(stderr, "tavolix: shown; press Enter to close\n");
    std::string line;
    // The line's content is ignored. End of input also returns, so with an empty standard input
    // the office closes at once.
    std::getline(std::cin, line);
    return 0;
}

}  // namespace

OpenArgs ParseOpenArgs(const ParsedArgs& parsed) {
    OpenArgs args;
    args.file = parsed.operands.at(0);
    // The option's limits, 1 to 100000, fit an int.
    args.sheet = static_cast<int>(parsed.Integer(kSheetOption, 1));
    args.cell = parsed.Value(kCellOption, "A1");
    // The default passes the same test as a given address, and a bad one is refused before the
    // office starts.
    if (!IsCellRange(args.cell)) throw UsageError{"--cell takes an address such as B7 or A7:F7"};
    return args;
}

const Command& OpenCommand() {
    static const Command command{
        .def =
            {
                .name = "open",
                .summary = "Shows a workbook in LibreOffice Calc with a cell or range selected.",
                .operands = "FILE",
                .minOperands = 1,
                .maxOperands = 1,
                .options = {&kSheetOption, &kCellOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
