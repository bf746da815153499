// The manual page and the shell completion, made from the commands' option tables so that they
// never drift from what the parser accepts.
#pragma once

#include <string>

namespace tavolix {

// tavolix(1) in the man macro language.
std::string ManualPage();
// A bash completion script for tavolix, its commands, their options and values.
std::string BashCompletion();

}  // namespace tavolix
