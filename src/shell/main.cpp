// Program entry: a subcommand runs the command-line front end; otherwise the window module opens,
// with the files and folders given as arguments in its list.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "platform/fatal_signals.h"
#include "shell/modules.h"

namespace {

// No office process may outlive the program, however it ends; a sanitizer's crash report
// still follows.
void EndOfficesOnFatalSignals() {
    tavolix::RunOnFatalSignals(tavolix::KillOfficesNow);
}

std::unique_ptr<tavolix::AutomationBackend> MakeAutomationBackend() {
    return std::unique_ptr<tavolix::AutomationBackend>(tavolix::MakeOfficeBackend());
}

}  // namespace

int main(int argc, char** argv) {
    EndOfficesOnFatalSignals();
    if (tavolix::IsCliCommand(argc, argv))
        return tavolix::RunCli(argc, argv, MakeAutomationBackend);
    std::string error;
    void* gui = tavolix::LoadProgramModule(tavolix::kGuiModuleName, error);
    auto entry =
        gui ? reinterpret_cast<tavolix::GuiEntryFn>(::dlsym(gui, tavolix::kGuiEntryName)) : nullptr;
    if (gui && !entry) error = tavolix::kGuiEntryName + std::string(" missing");
    if (!entry) {
        // Built without the window (or the module is missing): say so, then show the usage.
        std::fprintf(stderr, "tavolix: the window cannot be opened (%s)\n", error.c_str());
        char help[] = "--help";
        char* helpArgv[] = {argv[0], help};
        tavolix::RunCli(2, helpArgv, MakeAutomationBackend);
        return 2;
    }
    return entry(argc, argv, tavolix::MakeOfficeBackend);
}
