// Where the running program lives.
#pragma once

#include <string>

namespace tavolix {

// The folder holding the running executable (empty when it cannot be found).
std::string ExecutableFolder();

}  // namespace tavolix
