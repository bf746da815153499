// The command-line front end: the same scans as the window, without a display.
#pragma once

#include "search/backend.h"

namespace tavolix {

// True when the arguments are a subcommand, an option or a mistake; false without arguments and
// when every argument names an existing file or folder, which the window takes into its file list.
bool IsCliCommand(int argc, char** argv);

// Runs a subcommand; returns the process exit code. `automation` makes the application back
// end (it may return null when none is available).
int RunCli(int argc, char** argv, const AutomationFactory& automation);

}  // namespace tavolix
