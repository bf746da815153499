// A subcommand: its option table and what runs once the arguments are parsed.
#pragma once

#include <vector>

#include "cli/args.h"
#include "search/backend.h"

namespace tavolix {

// What a running command may use besides its arguments.
struct CommandContext {
    AutomationFactory automation;  // may make null: no office available
};

// Each command's file defines one of these (`SearchCommand()`, …); cli.cpp lists them. `run`
// gets arguments the table has already checked; it throws UsageError or CommandFailure, or
// returns the exit code.
//
// A new command is a pair `NAME_command.h/.cpp` and one line in RegisteredCommands(): the header
// holds its arguments struct and `ParseNAMEArgs(const ParsedArgs&)` (pure, so that tests can
// call it), the source its own OptionDefs, the shared ones of common_options.h, and `run`.
struct Command {
    CommandDef def;
    int (*run)(const ParsedArgs& args, const CommandContext& context);
};

// Every subcommand, in the order `tavolix --help` lists them.
const std::vector<const Command*>& RegisteredCommands();

}  // namespace tavolix
