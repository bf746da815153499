// tavolix record: reads a search record whole and prints its rows or its files.
#include "cli/record_command.h"

#include <cstdio>

#include "cli/row_output.h"
#include "platform/path_text.h"
#include "records/record_file.h"

namespace tavolix {

namespace {

// Prints a saved search record, either as rows in a chosen form or as a plain list of its files.
// Run reads the whole record before it opens an output, so a bad record ends in CommandFailure
// with nothing printed. Rows then go through a RowDestination, and the exit code tells whether
// there was anything to print.
constexpr OptionDef kFilesOption{
    .name = "--files",
    .help = "print the record's file list, one path per line, instead of its rows",
};

constexpr std::string_view kDetails =
    "FILE.tvrx is a search record saved by the window's 保存记录 or by 'tavolix search --record'.\n"
    "Its rows are numbered from 1 and printed in the chosen form, as a search prints them.\n"
    "\n"
    "exit codes: 0 a row (or with --files a path) was printed; 1 none; 2 a usage error, or a\n"
    "file that cannot be read or is no whole search record of this build's record key.\n";

int Run(const ParsedArgs& parsed, const CommandContext&) {
    const RecordArgs args = ParseRecordArgs(parsed);
    // Has to come before the RowDestination below, which could otherwise replace the very record
    // being read.
    RefuseOutputOverInput("--output", args.output, {args.file});
    RecordReadResult read = ReadRecordFile(args.file);
    if (read.problem != RecordProblem::None) {
        std::string where = read.problem == RecordProblem::Unreadable
                                ? (read.reason.empty() ? "" : ": " + read.reason)
                            : read.line > 0 ? " (line " + std::to_string(read.line) + ")"
                                            : "";
        throw CommandFailure{PathText(args.file) + ": " + RecordProblemText(read.problem) + where};
    }
    if (args.files) {
        // Paths go out as their stored bytes, not through PathText as in the messages.
        for (const auto& path : read.record.files) std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        return read.record.files.empty() ? 1 : 0;
    }
    RowDestination output(args.form, args.output);
    std::size_t n = 0;
    for (ResultRow& row : read.record.rows) {
        // Overwrites any index the row came with, so the numbering is 1, 2, 3 in record order.
        row.index = std::to_string(++n);
        output.Printer()->Print(row);
    }
    // Finish comes before Commit: a form written as a whole produces its text here, and Commit
    // closes the stream it would go to.
    output.Printer()->Finish();
    std::fflush(stdout);
    // Throws when the file cannot be put in place, so the exit code below is reached only after
    // success.
    output.Commit();
    return n > 0 ? 0 : 1;
}

}  // namespace

RecordArgs ParseRecordArgs(const ParsedArgs& parsed) {
    RecordArgs args;
    // Without an operand the name is left empty; front() on an empty list would be undefined.
    args.file = parsed.operands.empty() ? std::string() : parsed.operands.front();
    args.form = RowFormOf(parsed);
    args.output = parsed.Value(kOutputOption);
    args.files = parsed.Has(kFilesOption);
    return args;
}

const Command& RecordCommand() {
    static const Command command{
        .def =
            {
                .name = "record",
                .summary = "Prints the rows (or the files) of a search record.",
                .operands = "FILE.tvrx",
                .minOperands = 1,
                .maxOperands = 1,
                .options = {&kFormatOption, &kOutputOption, &kFilesOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
