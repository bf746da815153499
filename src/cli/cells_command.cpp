// tavolix cells: one JSON object per non-empty cell, sheet by sheet, row by row.
#include "cli/cells_command.h"

#include <cstdio>

#include "cli/json_writer.h"
#include "cli/lazy_automation.h"
#include "cli/search_paths.h"
#include "platform/path_text.h"
#include "platform/workbook_reader.h"
#include "search/address.h"
#include "search/request_check.h"

namespace tavolix {

namespace {

// Prints a workbook's non-empty cells as JSON lines, read either by the built-in reader or through
// LibreOffice. Run picks the path from the parsed arguments: in PrintWithReader the reader pushes
// rows into a CellPrinter, while PrintWithOffice walks each sheet's used range and asks for one
// cell text at a time. Both end in PrintCell and count sheets from 1, so their lines have the same
// shape. Problems that end the command are thrown as CommandFailure; a sheet the reader fails on
// only changes the exit status. The order of kBackends matters, because ParseCellsArgs compares
// the chosen index with 1.
constexpr std::string_view kBackends[] = {"table", "automation"};

constexpr OptionDef kBackendOption{
    .name = "--backend",
    .help =
        "table: the built-in reader (default); automation: LibreOffice, texts as Calc shows "
        "them",
    .kind = ValueKind::Choice,
    .choices = kBackends,
};

constexpr std::string_view kDetails =
    "Prints {\"sheet\":1,\"name\":\"Sheet1\",\"cell\":\"B2\",\"text\":\"...\"} for each cell;\n"
    "a cell longer than 32767 characters is given cut to that length, with \"cut\":true.\n"
    "\n"
    "exit codes: 0 every sheet was read; 1 the file or a sheet could not be read; 2 a usage\n"
    "error, or the automation back end without LibreOffice.\n";

// The "cut" key is written only when it is true, so a line without it holds the whole text as far
// as the back end reported. PrintWithOffice leaves the default and never marks a cell.
void PrintCell(std::size_t sheet, std::string_view name, std::string_view cell,
               std::string_view text, bool cut = false) {
    std::string line;
    JsonWriter json(line);
    json.BeginObject()
        .Field("sheet", static_cast<std::int64_t>(sheet))
        .Field("name", name)
        .Field("cell", cell)
        .Field("text", text);
    if (cut) json.Key("cut").Bool(true);
    json.EndObject();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Keeps a reference to the sheet name, so the string must outlive the printer; in PrintWithReader
// the names vector lives through the whole loop.
class CellPrinter final : public RowSink {
  public:
    CellPrinter(std::size_t sheet, const std::string& name) : sheet_(sheet), name_(name) {}
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        for (const auto& c : cells)
            PrintCell(sheet_, name_, MakeCellAddress(c.column, row), c.text, c.overflows);
    }

  private:
    std::size_t sheet_;
    const std::string& name_;
};

int PrintWithReader(const std::string& path) {
    OpenResult opened = OpenWorkbookFile(path);
    if (!opened.reader)
        throw CommandFailure{PathText(path) + ": " + ReadErrorText(opened.error), 1};
    int status = 0;
    const auto names = opened.reader->SheetNames();
    for (std::size_t s = 0; s < names.size(); ++s) {
        CellPrinter printer(s + 1, names[s]);
        // The reader counts sheets from 0, the output from 1: s = 0 is printed as sheet 1.
        SheetReadResult result = opened.reader->ReadSheet(s, printer);
        if (result.error) {
            // Rows printed so far go out first, so that the message follows them when both streams
            // share a terminal. The loop then goes on with the next sheet.
            std::fflush(stdout);
            std::fprintf(stderr, "tavolix: %s: sheet %zu: %s\n", PathText(path).c_str(), s + 1,
                         ReadErrorText(result.error).c_str());
            status = 1;
        }
    }
    return status;
}

int PrintWithOffice(const std::string& path, const AutomationFactory& factory) {
    RequireFile(path);
    LazyAutomation app(factory);
    if (!app.StartApplication())
        throw CommandFailure{std::string(RequestProblemText(RequestProblem::NoApplication))};
    if (!app.OpenWorkbook(path))
        throw CommandFailure{PathText(path) + ": cannot open the workbook", 1};
    const int sheets = app.SheetCount();
    for (int s = 1; s <= sheets; ++s) {
        app.SelectSheet(s);
        const std::string name = app.SheetName();
        const UsedRange used = app.ReadUsedRange();
        // Loss is tested once per row, so a row under way is still walked to its last column. A
        // range whose last row lies before its first gives no cells.
        for (std::int64_t row = used.firstRow; row <= used.lastRow && !app.WorkbookLost(); ++row)
            for (std::int64_t column = used.firstColumn; column <= used.lastColumn; ++column) {
                std::string text = app.CellText(column, row);
                if (!text.empty())
                    PrintCell(static_cast<std::size_t>(s), name, MakeCellAddress(column, row),
                              text);
            }
    }
    // Asked before CloseWorkbook, so the answer is about the reading and cannot be changed by the
    // closing.
    const bool lost = app.WorkbookLost();
    app.CloseWorkbook();
    if (lost)
        throw CommandFailure{
            PathText(path) + ": LibreOffice went away while reading it; the cells above are a part",
            1};
    return 0;
}

int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const CellsArgs args = ParseCellsArgs(parsed);
    return args.automation ? PrintWithOffice(args.file, context.automation)
                           : PrintWithReader(args.file);
}

}  // namespace

CellsArgs ParseCellsArgs(const ParsedArgs& parsed) {
    // The fallback index 0 makes the built-in reader the default. at(0) relies on the command's
    // table asking for exactly one operand.
    return {parsed.Choice(kBackendOption, 0) == 1, parsed.operands.at(0)};
}

const Command& CellsCommand() {
    // A function-local static keeps one address for the whole run, which RegisteredCommands stores
    // as a pointer.
    static const Command command{
        .def =
            {
                .name = "cells",
                .summary = "Prints every non-empty cell of a workbook, one JSON object per line.",
                .operands = "FILE",
                .minOperands = 1,
                .maxOperands = 1,
                .options = {&kBackendOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
