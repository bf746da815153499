// Runs the tavolix executable in tests and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace tavolix::testing {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `stdoutPath`, when given, is opened for the tool's standard output instead of a capture.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& stdoutPath = "");

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tavolix::testing
