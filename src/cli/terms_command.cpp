// tavolix terms: loads a sheet or a text file as the import window does, applies the clean-ups
// in the order given and prints the chosen cells, one per line.
#include "cli/terms_command.h"

#include <cstdio>

#include "cli/lazy_automation.h"
#include "import/import_rules.h"
#include "import/import_source.h"
#include "search/address.h"
#include "search/request_check.h"

namespace tavolix {

namespace {

constexpr std::string_view kBackends[] = {"automation", "table"};

constexpr OptionDef kColumnOption{
    .name = "--column",
    .value = "LETTERS",
    .help = "the cells of that grid column from its second row on (the first is a heading)",
    .kind = ValueKind::Text,
};
constexpr OptionDef kRowOption{
    .name = "--row",
    .value = "N",
    .help = "the cells of grid row N (1 is the top row)",
    .kind = ValueKind::Integer,
    .min = 1,
    .max = static_cast<long long>(ImportTable::kMaxCells),
};
constexpr OptionDef kAllOption{
    .name = "--all",
    .help = "every cell, row by row (the default)",
};
constexpr OptionDef kStripPrefixOption{
    .name = "--strip-prefix",
    .value = "T",
    .help = "remove T from the start of each cell that begins with it",
    .kind = ValueKind::Text,
    .repeatable = true,
};
constexpr OptionDef kStripInnerOption{
    .name = "--strip-inner",
    .value = "T",
    .help = "remove the first T of each cell unless it starts or ends the cell",
    .kind = ValueKind::Text,
    .repeatable = true,
};
constexpr OptionDef kStripSuffixOption{
    .name = "--strip-suffix",
    .value = "T",
    .help = "remove T from the end of each cell that ends with it",
    .kind = ValueKind::Text,
    .repeatable = true,
};
constexpr OptionDef kBackendOption{
    .name = "--backend",
    .help =
        "automation (default): LibreOffice, texts as Calc shows them; table: the built-in reader",
    .kind = ValueKind::Choice,
    .choices = kBackends,
};

constexpr std::string_view kDetails =
    "FILE is a text file when its name ends in .txt (its lines up to the first empty one; UTF-8\n"
    "or GB18030), otherwise a workbook: the used area of the sheet it shows first (with\n"
    "--backend table: of its first sheet, from the first to the last row and column holding a\n"
    "cell), its columns named A, B, ... and its rows 1, 2, ... by their place in that area. The\n"
    "clean-ups run in the order given, each changing a cell at most once, then the chosen cells\n"
    "are printed, one term per line in UTF-8; empty cells are skipped. The output is a terms "
    "file:\n"
    "  tavolix terms ids.xlsx --column B | tavolix search --terms-file - DIR\n"
    "\n"
    "exit codes: 0 a term was printed; 1 none, or the file cannot be read, or the column or row\n"
    "is not in the grid; 2 a usage error, or a workbook without LibreOffice.\n";

// The grid's column letters, for a message.
std::string ColumnRange(const ImportTable& table) {
    if (table.Columns() == 0) return "no columns";
    return "columns A to " + ColumnLetters(static_cast<std::int64_t>(table.Columns()));
}

ImportLoadError Load(const TermsArgs& args, const CommandContext& context, ImportTable& table) {
    if (IsTextSource(args.file)) return LoadTextSource(args.file, table);
    if (!args.automation) return LoadSheetWithReader(args.file, table);
    LazyAutomation office(context.automation);
    return LoadSheetSource(office, args.file, table);
}

int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const TermsArgs args = ParseTermsArgs(parsed);
    ImportTable table;
    switch (Load(args, context, table)) {
        case ImportLoadError::None:
            break;
        case ImportLoadError::NoOffice:
            throw CommandFailure{std::string(RequestProblemText(RequestProblem::NoApplication))};
        case ImportLoadError::OpenFailed:
            throw CommandFailure{args.file + ": 文件打开失败 (the workbook does not open)", 1};
        case ImportLoadError::Unreadable:
            throw CommandFailure{args.file + ": cannot be read", 1};
        case ImportLoadError::TooLarge:
            throw CommandFailure{args.file + ": " + kImportTooLargeMessage, 1};
    }
    for (const auto& [operation, text] : args.cleanUps) {
        switch (operation) {
            case TermsArgs::CleanUp::Prefix:
                table.StripPrefix(text);
                break;
            case TermsArgs::CleanUp::Inner:
                table.StripInner(text);
                break;
            case TermsArgs::CleanUp::Suffix:
                table.StripSuffix(text);
                break;
        }
    }
    std::optional<std::vector<std::string_view>> terms;
    switch (args.scope) {
        case TermsArgs::Scope::All:
            terms = AllTerms(table);
            break;
        case TermsArgs::Scope::Column:
            terms = ColumnTerms(table, args.name);
            if (!terms)
                throw CommandFailure{
                    "no column " + args.name + " in the grid (" + ColumnRange(table) + ")", 1};
            break;
        case TermsArgs::Scope::Row:
            terms = RowTerms(table, args.name);
            if (!terms)
                throw CommandFailure{"no row " + args.name + " in the grid (" +
                                         std::to_string(table.Rows()) + " rows)",
                                     1};
            break;
    }
    std::string out;
    for (std::string_view term : *terms) {
        out.append(term);
        out += '\n';
        if (out.size() >= (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return terms->empty() ? 1 : 0;
}

}  // namespace

TermsArgs ParseTermsArgs(const ParsedArgs& parsed) {
    TermsArgs args;
    args.file = parsed.operands.at(0);
    args.automation = parsed.Choice(kBackendOption, 0) == 0;
    const int scopes = parsed.Has(kColumnOption) + parsed.Has(kRowOption) + parsed.Has(kAllOption);
    if (scopes > 1) throw UsageError{"give one of --column, --row and --all"};
    if (parsed.Has(kColumnOption)) {
        args.scope = TermsArgs::Scope::Column;
        for (char c : parsed.Value(kColumnOption)) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c < 'A' || c > 'Z') throw UsageError{"--column takes column letters such as B"};
            args.name += c;
        }
        if (args.name.empty() || args.name.size() > 3)
            throw UsageError{"--column takes column letters such as B"};
    } else if (parsed.Has(kRowOption)) {
        args.scope = TermsArgs::Scope::Row;
        args.name = std::to_string(parsed.Integer(kRowOption, 1));
    }
    for (const auto& occurrence : parsed.options) {
        TermsArgs::CleanUp operation;
        if (occurrence.option == &kStripPrefixOption) {
            operation = TermsArgs::CleanUp::Prefix;
        } else if (occurrence.option == &kStripInnerOption) {
            operation = TermsArgs::CleanUp::Inner;
        } else if (occurrence.option == &kStripSuffixOption) {
            operation = TermsArgs::CleanUp::Suffix;
        } else {
            continue;
        }
        if (occurrence.value.empty())
            throw UsageError{std::string(occurrence.option->name) + ": " + kEmptyCleanUpMessage};
        args.cleanUps.emplace_back(operation, occurrence.value);
    }
    return args;
}

const Command& TermsCommand() {
    static const Command command{
        .def =
            {
                .name = "terms",
                .summary = "Prints the terms a column, a row or all of a sheet or text file gives.",
                .operands = "FILE",
                .minOperands = 1,
                .maxOperands = 1,
                .options = {&kColumnOption, &kRowOption, &kAllOption, &kStripPrefixOption,
                            &kStripInnerOption, &kStripSuffixOption, &kBackendOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
