// The command line's one argument parser: option tables, the parsed arguments, generated help.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavolix {

// A mistake in the arguments: printed with a pointer to the command's help, exit code 2.
struct UsageError {
    std::string message;
};

// A command that cannot go on for a reason other than its arguments (an unreadable terms file,
// no office): printed as it is.
struct CommandFailure {
    std::string message;
    int exitCode = 2;
};

enum class ValueKind {
    None,     // a flag
    Text,     // any text
    Choice,   // one of `choices`
    Integer,  // a whole number from `min` to `max`
};

// One option, declared once: parsing, checking and the help text all come from it.
struct OptionDef {
    std::string_view name = {};   // "--term"
    std::string_view value = {};  // what the help calls the value ("T"); choices show themselves
    std::string_view help = {};   // one line; "\n" starts an indented continuation line
    ValueKind kind = ValueKind::None;
    std::span<const std::string_view> choices = {};
    long long min = 0;
    long long max = std::numeric_limits<long long>::max();
    bool repeatable = false;  // every value is kept; otherwise the last one counts
    bool required = false;
};

class ParsedArgs {
  public:
    struct Occurrence {
        const OptionDef* option;
        std::string value;  // empty for a flag
    };

    bool helpRequested = false;
    std::vector<Occurrence> options;    // in command-line order
    std::vector<std::string> operands;  // everything that is not an option

    bool Has(const OptionDef& option) const;
    // The last value given (`fallback` when the option is absent).
    std::string Value(const OptionDef& option, std::string_view fallback = {}) const;
    // Every value of these options, in command-line order.
    std::vector<std::string> Values(std::initializer_list<const OptionDef*> options) const;
    // The position in `choices` of the last value given, `fallback` when absent.
    std::size_t Choice(const OptionDef& option, std::size_t fallback) const;
    long long Integer(const OptionDef& option, long long fallback) const;
};

// Everything the parser and the help need to know about a command.
struct CommandDef {
    std::string_view name = {};      // "search"
    std::string_view summary = {};   // one line for the command list
    std::string_view operands = {};  // "PATH...", "FILE"
    std::size_t minOperands = 0;
    std::size_t maxOperands = std::numeric_limits<std::size_t>::max();
    std::vector<const OptionDef*> options = {};
    std::string_view details = {};  // paragraphs after the options in the command's help
};

// The one loop over a command's arguments. "--help" or "-h" stops it with helpRequested set
// (nothing else is checked then); "--" ends the options; "--name=value" is "--name value".
// Throws UsageError.
ParsedArgs ParseArgs(const CommandDef& command, std::span<const std::string> args);

// The option as help shows it: "--mode smart|normal", "--term T".
std::string OptionText(const OptionDef& option);
// Its value alone: "smart|normal", "T".
std::string ValueText(const OptionDef& option);
// True for a value or operand that names files or folders (F, FILE, DIR, PATH, with "..."), so
// that shell completion offers paths for it.
bool NamesPaths(std::string_view valueOrOperands);

// `tavolix COMMAND --help`.
std::string CommandHelp(const CommandDef& command);
// The command's usage line after `lead`: "tavolix search [--mode smart|normal] ... PATH...",
// wrapped.
std::string CommandSynopsis(const CommandDef& command, std::string_view lead);

}  // namespace tavolix
