// The command line's registry of subcommands and its dispatch.
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/cells_command.h"
#include "cli/command.h"
#include "cli/conditions_command.h"
#include "cli/convert_command.h"
#include "cli/generate.h"
#include "cli/open_command.h"
#include "cli/record_command.h"
#include "cli/search_command.h"
#include "cli/terms_command.h"
#include "version.h"

namespace tavolix {

// Lists the subcommands and carries a command line from its first word to an exit code.
// IsCliCommand decides whether the arguments belong to the command line or to the window; RunCli
// then has RunCommand answer the built-in words (help, --version, --generate) or parse the
// arguments and call the command's run function. Commands report failure by throwing, and
// RunCommand turns the exceptions it knows into a message and a code. RunCli flushes standard
// output last, because only then is it known whether the rows were written. The table here is the
// one source for lookup, help order and synopses.
const std::vector<const Command*>& RegisteredCommands() {
    static const std::vector<const Command*> commands = {
        &SearchCommand(), &ConditionsCommand(), &CellsCommand(),   &OpenCommand(),
        &TermsCommand(),  &RecordCommand(),     &ConvertCommand(),
    };
    return commands;
}

namespace {

const Command* FindCommand(std::string_view name) {
    for (const Command* command : RegisteredCommands())
        if (command->def.name == name) return command;
    return nullptr;
}

std::string ProgramHelp() {
    std::string out = "usage: tavolix COMMAND [OPTION]... [ARGUMENT]...\n\n";
    // Names are padded to the longest one plus two spaces. With a longest name of 10 characters,
    // as in "conditions", "cells" is followed by 10 + 2 - 5 = 7 spaces.
    std::size_t width = 0;
    for (const Command* command : RegisteredCommands())
        width = std::max(width, command->def.name.size());
    out += "commands:\n";
    for (const Command* command : RegisteredCommands()) {
        out += "  ";
        out += command->def.name;
        out.append(width + 2 - command->def.name.size(), ' ');
        out += command->def.summary;
        out += '\n';
    }
    out += "\n";
    for (const Command* command : RegisteredCommands()) out += CommandSynopsis(command->def, "  ");
    out +=
        "\n'tavolix COMMAND --help' describes a command and its options. Without a command,\n"
        "tavolix opens its window (when it is built with one), with the files and folders given\n"
        "as arguments in its file list.\n"
        "\n"
        "  --version                     print the version\n"
        "  --generate man|complete-bash  print the manual page or the bash completion script\n";
    return out;
}

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

bool IsCliCommand(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    // A command name wins over a file of the same name: with a folder called cells in the current
    // directory, "tavolix cells" is still the command, while "tavolix ./cells" can go to the
    // window.
    if (first.starts_with('-') || first == "help" || FindCommand(first)) return true;
    // What the desktop's "open with" hands over: files and folders for the window.
    for (int i = 1; i < argc; ++i)
        if (::access(argv[i], F_OK) != 0) return true;
    // Reached only when every argument exists. If one is missing, as b.xlsx in "a.xlsx b.xlsx",
    // the loop has returned true, and RunCommand reports a.xlsx as an unknown command.
    return false;
}

namespace {

int RunCommand(int argc, char** argv, const AutomationFactory& automation) {
    const std::string name = argc >= 2 ? argv[1] : "";
    // The minimum keeps the start of the range from passing argv + argc: with argc 1 both ends are
    // argv + 1 and the list is empty.
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    const Command* command = FindCommand(name);
    // Declared outside the try block so that the UsageError handler can read it. It names the
    // program's help until a command is known, then that command's.
    std::string helpHint = "tavolix --help";
    try {
        if (name == "--help" || name == "-h" || name == "help") {
            // "tavolix help search" is "tavolix search --help".
            const Command* about = args.empty() ? nullptr : FindCommand(args[0]);
            if (!args.empty() && !about) throw UsageError{"unknown command: " + args[0]};
            Print(stdout, about ? CommandHelp(about->def) : ProgramHelp());
            return 0;
        }
        if (name == "--version") {
            Print(stdout, "Tavolix " TAVOLIX_VERSION_TEXT "\n");
            return 0;
        }
        if (name == "--generate") {
            // Any count other than one argument becomes the empty string, which matches neither
            // word and ends in the UsageError below.
            const std::string what = args.size() == 1 ? args[0] : "";
            if (what == "man") {
                Print(stdout, ManualPage());
            } else if (what == "complete-bash") {
                Print(stdout, BashCompletion());
            } else {
                throw UsageError{"--generate takes man or complete-bash"};
            }
            return 0;
        }
        // Tested only after the built-in words, for which FindCommand need not find anything.
        if (!command) throw UsageError{"unknown command: " + name};
        helpHint = "tavolix " + name + " --help";
        const ParsedArgs parsed = ParseArgs(command->def, args);
        if (parsed.helpRequested) {
            Print(stdout, CommandHelp(command->def));
            return 0;
        }
        return command->run(parsed, CommandContext{automation});
    } catch (const UsageError& e) {
        // Each handler flushes standard output before writing to stderr, so rows already printed
        // come before the message when both go to one place.
        std::fflush(stdout);
        Print(stderr, "tavolix: " + e.message + " (" + helpHint + " shows the usage)\n");
        return 2;
    } catch (const CommandFailure& e) {
        std::fflush(stdout);
        Print(stderr, "tavolix: " + e.message + "\n");
        return e.exitCode;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        Print(stderr, "tavolix: out of memory\n");
        return 2;
    }
}

}  // namespace

int RunCli(int argc, char** argv, const AutomationFactory& automation) {
    const int code = RunCommand(argc, argv, automation);
    // Rows lost on a full disk must not pass for a search that found nothing or everything. A
    // reader that went away (a pipe into head) only stopped wanting them.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // A flush can succeed although an earlier write failed, so the stream's error flag is tested
    // as well. In that case errno may still be 0, and the message below goes without a reason.
    if (flushed && !std::ferror(stdout)) return code;
    const int err = errno;
    if (err == EPIPE) return code;
    Print(stderr, std::string("tavolix: cannot write to standard output") +
                      (err != 0 ? std::string(": ") + std::strerror(err) : std::string()) + "\n");
    // Replaces whatever code the command returned, even 0 or 1, since its output is incomplete.
    return 2;
}

}  // namespace tavolix
