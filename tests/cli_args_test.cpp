// The command line's option tables: what each command's argument lists parse to, and help.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "cli/args.h"
#include "cli/cells_command.h"
#include "cli/cli.h"
#include "cli/conditions_command.h"
#include "cli/convert_command.h"
#include "cli/json_writer.h"
#include "cli/open_command.h"
#include "cli/record_command.h"
#include "cli/row_printer.h"
#include "cli/search_command.h"
#include "cli/terms_command.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using Argv = std::vector<std::string>;

// Parses through the command's table, then its own conversion, as the dispatch does.
template <typename Args>
Args Parse(const Command& command, Args (*convert)(const ParsedArgs&), const Argv& argv) {
    // Both steps run in one expression, so a UsageError from the table's parse or from the
    // conversion reaches the caller alike.
    return convert(ParseArgs(command.def, argv));
}

// Builds an expected value from a default-constructed Args, so a case names just the fields that
// its arguments change. The comparison covers the whole struct, which also checks that the other
// fields kept their defaults.
template <typename Args>
Args With(std::function<void(Args&)> change) {
    Args args;
    change(args);
    return args;
}

// Each argument list that must fail, and the start of its message.
struct ErrorCase {
    Argv argv;
    // Compared as a prefix, so a case may leave off a tail it does not want to pin down, such as a
    // list of choices or an upper limit.
    std::string message;
};

// Runs each list through Parse and goes on after a mismatch, so one run shows every case that
// fails.
template <typename Args>
void ExpectErrors(const Command& command, Args (*convert)(const ParsedArgs&),
                  const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        // Stays in place when nothing is thrown, so a list that parses by mistake fails the
        // comparison below and says why.
        std::string message = "(no error)";
        try {
            Parse(command, convert, c.argv);
        } catch (const UsageError& e) {
            message = e.message;
        }
        // substr cuts to the expected length and gives the whole text when the message is shorter,
        // so a short message is a plain mismatch and not an exception.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message)
            << ::testing::PrintToString(c.argv) << " gave: " << message;
    }
}

TEST(CliArgs, Search) {
    using A = SearchArgs;
    // Parentheses matter here: braces would pick the initializer list and make a string of two
    // characters, the first with the value 1.
    const std::string S(1, TermSeparator);
    struct Case {
        Argv argv;
        A want;
    } cases[] = {
        {{}, A{}},
        {{"--term", "x", "dir"}, With<A>([](A& a) {
             // The operand "dir" goes to paths and the option's value to the pieces; neither is
             // looked up on disk for this test.
             a.terms.pieces = {"x"};
             a.paths = {"dir"};
         })},
        // --term and --content keep their order; terms files are read later, in their own.
        {{"--term", "a", "--terms-file", "t.txt", "--content", "b" + S + "c", "--term", "d", "p",
          "q"},
         With<A>([&](A& a) {
             // The first inner list is the pieces, the second the files. "b" + S + "c" stays one
             // piece: the parse does not split at the separator.
             a.terms = {{"a", "b" + S + "c", "d"}, {"t.txt"}};
             a.paths = {"p", "q"};
         })},
        {{"--mode", "Normal", "--exact", "--ignore-case", "--single", "--whole-row", "--jobs", "3",
          "--offices", "2", "--format", "tsv", "--not-found", "p"},
         With<A>([](A& a) {
             // "Normal" is matched without regard to case, although the error text lists the
             // choice as "normal".
             a.options.mode = SearchMode::Normal;
             a.options.exactMatch = a.options.ignoreCase = true;
             a.options.singleSearch = a.options.wholeRow = true;
             a.jobs = 3;
             a.offices = 2;
             a.form = RowForm::Tsv;
             a.notFound = true;
             a.paths = {"p"};
         })},
        // Attached values; an "=" inside the value stays.
        {{"--format=tsv", "--term=a=b", "--jobs=256"}, With<A>([](A& a) {
             a.form = RowForm::Tsv;
             a.terms.pieces = {"a=b"};
             // 256 is the highest number taken; 257 is among the errors below.
             a.jobs = 256;
         })},
        // A value may look like an option; "-" is an operand; "--" ends the options.
        {{"--term", "-x", "--term", "--help", "-", "--", "--exact", "-p"}, With<A>([](A& a) {
             // The word after --term is its value whatever it looks like, so "--help" here is a
             // term and asks for no help.
             a.terms.pieces = {"-x", "--help"};
             // "--" itself is dropped, and what follows it is an operand: "--exact" lands in the
             // paths and does not set exactMatch.
             a.paths = {"-", "--exact", "-p"};
         })},
        {{"--terms-file", "-", "--format", "tsv", "--format", "json"},
         With<A>([](A& a) { a.terms.files = {"-"}; })},  // the last --format counts
        // The export forms, their file, and a record of the search.
        {{"--format", "xlsx", "--output", "out.xlsx", "--record", "s.tvrx", "p"}, With<A>([](A& a) {
             a.form = RowForm::Xlsx;
             a.output = "out.xlsx";
             a.record = "s.tvrx";
             a.paths = {"p"};
         })},
        {{"--format=csv", "--not-found", "--record=s.tvrx"}, With<A>([](A& a) {
             a.form = RowForm::Csv;
             a.notFound = true;
             a.record = "s.tvrx";
         })},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(SearchCommand(), ParseSearchArgs, c.argv), c.want)
            << ::testing::PrintToString(c.argv);

    // An unknown option is reported without its attached value, so "--bogus=1" gives "--bogus". A
    // number must fill the whole value: "2x" is refused, and "--jobs=" counts as a bad number, not
    // as a missing value.
    ExpectErrors(SearchCommand(), ParseSearchArgs,
                 {
                     {{"--bogus", "--term", "x", "p"}, "unknown option: --bogus"},
                     {{"--bogus=1"}, "unknown option: --bogus"},
                     {{"-x"}, "unknown option: -x"},
                     {{"--sheet", "1"}, "unknown option: --sheet"},  // another command's
                     {{"p", "--term"}, "--term needs a value"},
                     {{"--mode", "fast"}, "unknown value for --mode: fast (smart|normal)"},
                     {{"--format", "xml"}, "unknown value for --format: xml (json|tsv|csv|xlsx)"},
                     {{"--jobs", "0"}, "--jobs takes a number from 1 to 256"},
                     {{"--jobs", "257"}, "--jobs takes a number from 1 to 256"},
                     {{"--jobs", "2x"}, "--jobs takes a number from 1 to 256"},
                     {{"--jobs="}, "--jobs takes a number from 1 to 256"},
                     {{"--offices", "5"}, "--offices takes a number from 1 to 4"},
                     {{"--exact=yes"}, "--exact takes no value"},
                 });
}

TEST(CliArgs, Conditions) {
    using A = ConditionsArgs;
    struct Case {
        Argv argv;
        A want;
    } cases[] = {
        {{"--scope", "row", "--condition", "first", "--term", "a", "p"}, With<A>([](A& a) {
             // The word "first" stands for the first term present and the others absent.
             a.scope = ConditionScope::ByRow;
             a.condition = SearchCondition::FirstPresentOthersAbsent;
             a.terms.pieces = {"a"};
             a.paths = {"p"};
         })},
        {{"--condition=one", "--scope=cell", "--ignore-case", "--format", "tsv", "--terms-file",
          "-", "--content", "x"},
         With<A>([](A& a) {
             // The scope is not named because cell is the struct's default, though the command
             // line must still give it. The same holds for the condition "all" in the cases below.
             a.condition = SearchCondition::ExactlyOnePresent;
             a.ignoreCase = true;
             a.form = RowForm::Tsv;
             // --terms-file comes before --content here, yet the pieces and the files are kept in
             // separate lists, so the order between the two kinds is not recorded.
             a.terms = {{"x"}, {"-"}};
         })},
        {{"--scope", "cell", "--condition", "none"},
         With<A>([](A& a) { a.condition = SearchCondition::NonePresent; })},
        {{"--scope", "cell", "--condition", "all", "--backend", "table"},
         With<A>([](A& a) { a.table = true; })},
        {{"--backend=table", "--scope", "cell", "--condition", "all", "--backend", "automation"},
         A{}},
        {{"--scope", "cell", "--condition", "all"}, A{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(ConditionsCommand(), ParseConditionsArgs, c.argv), c.want)
            << ::testing::PrintToString(c.argv);

    // A wrong value is reported before a missing option: "--scope column" alone complains about
    // "column", not about the absent --condition. --jobs is known to other commands but not to
    // this one.
    ExpectErrors(
        ConditionsCommand(), ParseConditionsArgs,
        {
            {{"--condition", "all", "p"}, "--scope cell|row is required"},
            {{"--scope", "row", "p"}, "--condition all|one|none|first is required"},
            {{"--scope", "column"}, "unknown value for --scope: column (cell|row)"},
            {{"--scope", "row", "--condition", "all", "--jobs", "2"}, "unknown option: --jobs"},
            {{"--scope", "row", "--condition", "all", "--backend", "office"},
             "unknown value for --backend: office (table|automation)"},
        });
    // The export forms and their file work as they do for search; scope and condition are at their
    // defaults and so are not named.
    EXPECT_EQ(Parse(ConditionsCommand(), ParseConditionsArgs,
                    {"--scope", "cell", "--condition", "all", "--format", "csv", "--output", "o"}),
              With<ConditionsArgs>([](ConditionsArgs& a) {
                  a.form = RowForm::Csv;
                  a.output = "o";
              }));
}

TEST(CliArgs, Record) {
    // The braces give, in order, the file, the row form, the output path and whether --files was
    // present. No --format means JSON lines.
    EXPECT_EQ(Parse(RecordCommand(), ParseRecordArgs, {"s.tvrx"}),
              (RecordArgs{"s.tvrx", RowForm::JsonLines, "", false}));
    // The operand may stand between options.
    EXPECT_EQ(Parse(RecordCommand(), ParseRecordArgs,
                    {"--format", "xlsx", "s.tvrx", "--output", "o.xlsx"}),
              (RecordArgs{"s.tvrx", RowForm::Xlsx, "o.xlsx", false}));
    EXPECT_EQ(Parse(RecordCommand(), ParseRecordArgs, {"--files", "s.tvrx"}),
              (RecordArgs{"s.tvrx", RowForm::JsonLines, "", true}));
    // No operand and two operands give the same message, since exactly one is needed.
    ExpectErrors(RecordCommand(), ParseRecordArgs,
                 {
                     {{}, "record takes one FILE.tvrx"},
                     {{"a.tvrx", "b.tvrx"}, "record takes one FILE.tvrx"},
                     {{"--term", "x", "a.tvrx"}, "unknown option: --term"},
                 });
}

TEST(CliArgs, Convert) {
    using A = ConvertArgs;
    // The encoding and the number of jobs are not given and must keep their defaults.
    EXPECT_EQ(Parse(ConvertCommand(), ParseConvertArgs, {"--out", "o", "p"}), With<A>([](A& a) {
                  a.out = "o";
                  a.paths = {"p"};
              }));
    // A choice in capitals is the same choice.
    EXPECT_EQ(Parse(ConvertCommand(), ParseConvertArgs,
                    {"p", "--encoding", "UTF-8", "--jobs=2", "q", "--out=o"}),
              With<A>([](A& a) {
                  // Options and operands may be mixed: "p" and "q" stand on both sides of the
                  // options and keep their order.
                  a.out = "o";
                  a.jobs = 2;
                  a.encoding = TextEncoding::Utf8;
                  a.paths = {"p", "q"};
              }));
    // A missing --out and an empty one are told apart: the first is "required", the second "needs
    // a folder". The case without paths checks the start of its message only.
    ExpectErrors(ConvertCommand(), ParseConvertArgs,
                 {
                     {{"p"}, "--out DIR is required"},
                     {{"--out", "o"}, "convert needs"},
                     {{"--out", "", "p"}, "--out needs a folder"},
                     {{"--out", "o", "--encoding", "gbk", "p"},
                      "unknown value for --encoding: gbk (gb18030|utf-8)"},
                     {{"--out", "o", "--jobs", "0", "p"}, "--jobs takes a number from 1 to 256"},
                     {{"--out", "o", "--term", "x", "p"}, "unknown option: --term"},
                 });
}

TEST(CliArgs, Cells) {
    // The flag is true for the automation back end. Leaving --backend out gives the same result as
    // naming "table", as the third check shows.
    EXPECT_EQ(Parse(CellsCommand(), ParseCellsArgs, {"f.xlsx"}), (CellsArgs{false, "f.xlsx"}));
    EXPECT_EQ(Parse(CellsCommand(), ParseCellsArgs, {"--backend", "automation", "f.xlsx"}),
              (CellsArgs{true, "f.xlsx"}));
    EXPECT_EQ(Parse(CellsCommand(), ParseCellsArgs, {"f.xlsx", "--backend", "table"}),
              (CellsArgs{false, "f.xlsx"}));
    // The message for "calc" is checked without the list of choices after it.
    ExpectErrors(CellsCommand(), ParseCellsArgs,
                 {
                     {{}, "cells takes one FILE"},
                     {{"a.xlsx", "b.xlsx"}, "cells takes one FILE"},
                     {{"--backend", "calc", "f"}, "unknown value for --backend: calc"},
                 });
}

TEST(CliArgs, Open) {
    // Without options the first sheet and cell A1 are meant; sheets count from 1.
    EXPECT_EQ(Parse(OpenCommand(), ParseOpenArgs, {"f.xlsx"}), (OpenArgs{"f.xlsx", 1, "A1"}));
    // A range is accepted as well as a single cell and is kept as it was typed.
    EXPECT_EQ(Parse(OpenCommand(), ParseOpenArgs, {"f.xlsx", "--sheet", "3", "--cell", "A7:F7"}),
              (OpenArgs{"f.xlsx", 3, "A7:F7"}));
    // The address needs letters before digits, so "7B" fails, and a range needs its second corner,
    // so "A1:" fails. Sheet 0 is refused because the count starts at 1.
    ExpectErrors(OpenCommand(), ParseOpenArgs,
                 {
                     {{}, "open takes one FILE"},
                     {{"f", "--cell", "7B"}, "--cell takes an address such as B7 or A7:F7"},
                     {{"f", "--cell", "A1:"}, "--cell takes an address"},
                     {{"f", "--sheet", "0"}, "--sheet takes a number from 1 to 100000"},
                 });
}

TEST(CliArgs, Terms) {
    using A = TermsArgs;
    using C = TermsArgs::CleanUp;
    struct Case {
        Argv argv;
        A want;
    };
    const std::vector<Case> cases = {
        {{"f.xlsx"}, With<A>([](A& a) { a.file = "f.xlsx"; })},
        {{"f.xlsx", "--column", "ab", "--backend", "table"}, With<A>([](A& a) {
             a.file = "f.xlsx";
             a.scope = A::Scope::Column;
             // Column letters are turned into capitals, so "ab" and "AB" name the same column.
             a.name = "AB";
             a.automation = false;
         })},
        {{"--row", "3", "f.txt"}, With<A>([](A& a) {
             a.file = "f.txt";
             a.scope = A::Scope::Row;
             // The row stays text, in the same field that holds the letters for a column.
             a.name = "3";
         })},
        // Clean-ups keep their command-line order across the three options.
        {{"f", "--all", "--strip-suffix", "x", "--strip-prefix", "0", "--strip-inner", "-",
          "--strip-prefix", "0"},
         With<A>([](A& a) {
             a.file = "f";
             // The repeated prefix is kept as a second entry and not merged. Scope is not named
             // here, so --all must give the same scope as no scope option.
             a.cleanUps = {{C::Suffix, "x"}, {C::Prefix, "0"}, {C::Inner, "-"}, {C::Prefix, "0"}};
         })},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(TermsCommand(), ParseTermsArgs, c.argv), c.want)
            << ::testing::PrintToString(c.argv);
    // Two different scope options clash in either order. "B2" is a cell, not a column, and an
    // empty column fails too. The row message stops before its upper limit, so this test does not
    // fix that number.
    ExpectErrors(
        TermsCommand(), ParseTermsArgs,
        {
            {{}, "terms takes one FILE"},
            {{"f", "--column", "B", "--row", "2"}, "give one of --column, --row and --all"},
            {{"f", "--all", "--column", "B"}, "give one of --column, --row and --all"},
            {{"f", "--column", "B2"}, "--column takes column letters such as B"},
            {{"f", "--column", ""}, "--column takes column letters such as B"},
            {{"f", "--row", "0"}, "--row takes a number from 1 to"},
            {{"f", "--strip-inner", ""}, "--strip-inner: 请输入要搜索的内容"},
            {{"f", "--backend", "calc"}, "unknown value for --backend: calc"},
        });
}

TEST(CliArgs, HelpStopsTheParseWhereverItStands) {
    // Missing operands and required options are not asked for then, nor later mistakes.
    EXPECT_TRUE(ParseArgs(OpenCommand().def, Argv{"--help"}).helpRequested);
    // The short form works too, and the required --scope and --condition are not missed.
    EXPECT_TRUE(ParseArgs(ConditionsCommand().def, Argv{"-h"}).helpRequested);
    // Here --term already has its value "x", so --help is read as an option, and "--bogus" after
    // it is not reached.
    EXPECT_TRUE(
        ParseArgs(SearchCommand().def, Argv{"--term", "x", "--help", "--bogus"}).helpRequested);
    // A mistake before it still counts.
    EXPECT_THROW(ParseArgs(SearchCommand().def, Argv{"--bogus", "--help"}), UsageError);
}

TEST(CliArgs, EveryTableIsWellFormedAndItsHelpNamesEveryOption) {
    // Holds views, not copies, so the names in the definitions must outlive this set.
    std::set<std::string_view> names;
    for (const Command* command : RegisteredCommands()) {
        const CommandDef& def = command->def;
        // insert reports false for a name that is already there, which catches two commands under
        // one name.
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
        EXPECT_FALSE(def.summary.empty()) << def.name;
        const std::string help = CommandHelp(def);
        // rfind with position 0 can match at the start only, so this asks whether the help begins
        // with the usage line. The space after the name keeps a longer name from passing.
        EXPECT_EQ(help.rfind("usage: tavolix " + std::string(def.name) + " ", 0), 0u) << help;
        // A new set for each command: two commands may share an option, but one command may not
        // list it twice.
        std::set<std::string_view> options;
        for (const OptionDef* option : def.options) {
            EXPECT_TRUE(options.insert(option->name).second) << def.name << " " << option->name;
            EXPECT_TRUE(option->name.starts_with("--")) << option->name;
            EXPECT_FALSE(option->help.empty()) << option->name;
            // Checks both directions: a choice option must have choices, and an option of another
            // kind must have none.
            EXPECT_EQ(option->kind == ValueKind::Choice, !option->choices.empty()) << option->name;
            // Text and integer options need a value name for the help; the other kinds must leave
            // it empty.
            EXPECT_EQ(option->kind == ValueKind::Text || option->kind == ValueKind::Integer,
                      !option->value.empty())
                << option->name;
            // The line break, the indent and the space after the name pin the option to its own
            // help line; without that space "--term" would be found in "--terms-file".
            EXPECT_NE(help.find("\n  " + std::string(option->name) + " "), std::string::npos)
                << def.name << " help lacks " << option->name;
        }
        EXPECT_NE(help.find("-h, --help"), std::string::npos);
        // Lines fit a terminal (a CJK character takes two columns).
        std::size_t width = 0;
        for (char ch : help) {
            // char may be signed, and a lead byte would then be negative and fail the comparison
            // with 0xE0.
            auto c = static_cast<unsigned char>(ch);
            if (ch == '\n') {
                EXPECT_LE(width, 100u) << def.name;
                width = 0;
            } else if ((c & 0xC0) != 0x80) {
                // Bytes of the form 10xxxxxx continue a character and are skipped, so each
                // character counts once, at its lead byte. Leads from 0xE0 up count as two
                // columns: "a张" gives 1 + 2 = 3.
                width += c >= 0xE0 ? 2 : 1;
            }
        }
    }
}

TEST(CliArgs, ExistingPathsAloneOpenTheWindow) {
    const std::string dir = testing::MakeTempDir();
    // One byte of content is enough: the file is no real workbook, and the window is still
    // expected to open for it.
    testing::WriteBytes(dir + "/a.xlsx", "x");
    const std::string file = dir + "/a.xlsx";
    const struct {
        Argv argv;
        // True when the arguments are for the command line, false when the window should open.
        bool command;
    } cases[] = {
        {{}, false},
        {{file}, false},
        {{file, dir}, false},
        {{"search"}, true},
        {{"--version"}, true},
        {{"help"}, true},
        {{dir + "/missing.xlsx"}, true},  // a mistake: told as an unknown command
        {{file, dir + "/missing.xlsx"}, true},
    };
    for (const auto& c : cases) {
        // The program's name comes first, as in main, so the case without arguments still has a
        // count of 1.
        std::vector<std::string> store{"tavolix"};
        store.insert(store.end(), c.argv.begin(), c.argv.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of store, so the loop takes references, and store
        // must not change until the call is done.
        for (auto& a : store) argv.push_back(a.data());
        EXPECT_EQ(IsCliCommand(static_cast<int>(argv.size()), argv.data()), c.command)
            << (c.argv.empty() ? "(none)" : c.argv[0]);
    }
}

TEST(CliOutput, JsonWriterPlacesCommasAndEscapes) {
    std::string out;
    JsonWriter json(out);
    // The nesting tests the comma rule: none after an opening bracket or a key, one before each
    // later value, also after the empty object has closed.
    json.BeginObject()
        .Field("n", std::int64_t{-3})
        .Key("list")
        .BeginArray()
        .String("a\"b\\c")
        .BeginObject()
        .EndObject()
        .Bool(true)
        .Null()
        .EndArray()
        .Field("ctl", std::string_view("\t\n\r\x01\x7f"))
        .Field("gbk", std::string_view("\xd5\xc5"))  // not UTF-8: read as GB18030
        .EndObject();
    EXPECT_EQ(out, R"({"n":-3,"list":["a\"b\\c",{},true,null],"ctl":"\t\n\r\u0001\u007f",)"
                   R"("gbk":"张"})");
}

// Gives what a printer writes for the rows as a string, by way of a stream in memory.
std::string Printed(RowForm form, const std::vector<ResultRow>& rows) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    auto printer = MakeRowPrinter(form, memory);
    for (const auto& row : rows) printer->Print(row);
    // Must come before fclose: the printer outlives the stream by a few lines and may not write to
    // it after that.
    printer->Finish();
    // open_memstream guarantees data and size only after a flush or close, so they are read after
    // this.
    std::fclose(memory);
    std::string text(data, size);
    // The buffer comes from malloc and belongs to the caller, even once the stream is closed.
    std::free(data);
    return text;
}

TEST(CliOutput, PrintersKeepTheColumnsInOrder) {
    // The first row carries the characters that need escaping in one form or another; the second
    // is the row of a file that could not be opened, with "-" in the unused columns.
    const std::vector<ResultRow> rows = {
        {"1", "a.xlsx", "/d/a.xlsx", "1 (名单)", "B3", "x\ty", "\"q\"\\\n\r"},
        {"2", "b.xls", "/d/b.xls", "-", "-", "-", "打开失败,请手动查找"},
    };
    // The raw strings need the delimiter j because the sheet text contains )" and would end a
    // plain raw string early.
    EXPECT_EQ(Printed(RowForm::JsonLines, rows),
              R"j({"index":"1","fileName":"a.xlsx","filePath":"/d/a.xlsx","sheetRef":"1 (名单)",)j"
              R"j("cellRef":"B3","matchedText":"x\ty","contentText":"\"q\"\\\n\r"})j"
              "\n"
              R"j({"index":"2","fileName":"b.xls","filePath":"/d/b.xls","sheetRef":"-",)j"
              R"j("cellRef":"-","matchedText":"-","contentText":"打开失败,请手动查找"})j"
              "\n");
    // Tab, backslash, line feed and carriage return become two characters each, so a row stays on
    // one line and its columns stay apart. Quotes are left alone.
    EXPECT_EQ(Printed(RowForm::Tsv, rows),
              "1\ta.xlsx\t/d/a.xlsx\t1 (名单)\tB3\tx\\ty\t\"q\"\\\\\\n\\r\n"
              "2\tb.xls\t/d/b.xls\t-\t-\t-\t打开失败,请手动查找\n");
    // CSV alone starts with a byte order mark and a header line, and ends its lines with CR LF.
    // Fields with a quote, comma or line break are quoted and inner quotes doubled, so "q" becomes
    // """q"" at the start of its field. The tab needs no quoting, and line breaks stay as they
    // are.
    EXPECT_EQ(
        Printed(RowForm::Csv, rows),
        "\xEF\xBB\xBF序号,文件名称,文件地址,工作簿序号,存在单元格(供参考),存在内容,内容信息\r\n"
        "1,a.xlsx,/d/a.xlsx,1 (名单),B3,x\ty,\"\"\"q\"\"\\\n\r\"\r\n"
        "2,b.xls,/d/b.xls,-,-,-,\"打开失败,请手动查找\"\r\n");
}

}  // namespace
}  // namespace tavolix
