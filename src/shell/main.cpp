// Program entry: a subcommand runs the command-line front end.
#include <cstdio>

#include "cli/cli.h"

int main(int argc, char** argv) {
    tavolix::AutomationFactory automation = []() -> std::unique_ptr<tavolix::AutomationBackend> { return nullptr; };
    if (tavolix::IsCliCommand(argc, argv)) return tavolix::RunCli(argc, argv, automation);
    char help[] = "--help";
    char* helpArgv[] = {argv[0], help};
    tavolix::RunCli(2, helpArgv, automation);
    return 2;
}
