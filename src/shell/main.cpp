// Program entry: a subcommand runs the command-line front end, no subcommand opens the window.
#include <memory>

#include "cli/cli.h"

#ifdef TAVOLIX_HAVE_GUI
#include <QApplication>

#include "shell/app_setup.h"
#include "shell/main_window.h"
#endif
#ifdef TAVOLIX_HAVE_OFFICE
#include "platform/fatal_signals.h"
#include "platform/office/libreoffice_backend.h"
#endif

namespace {

// The automation back end of the window and of the command line: LibreOffice when the program
// is built with it, otherwise none (searches then report that no office is installed).
std::unique_ptr<tavolix::AutomationBackend> MakeAutomationBackend() {
#ifdef TAVOLIX_HAVE_OFFICE
    return std::make_unique<tavolix::LibreOfficeBackend>();
#else
    return nullptr;
#endif
}

#ifdef TAVOLIX_HAVE_OFFICE
// No office process may outlive the program, however it ends; a sanitizer's crash report
// still follows.
void EndOfficesOnFatalSignals() {
    tavolix::RunOnFatalSignals(tavolix::KillLibreOfficeProcessesNow);
}
#else
void EndOfficesOnFatalSignals() {}
#endif

}  // namespace

int main(int argc, char** argv) {
    EndOfficesOnFatalSignals();
    tavolix::AutomationFactory automation = MakeAutomationBackend;
    if (tavolix::IsCliCommand(argc, argv)) return tavolix::RunCli(argc, argv, automation);
#ifdef TAVOLIX_HAVE_GUI
    QApplication app(argc, argv);
    tavolix::SetUpApplication(app);
    tavolix::ShellConfig config;
    config.automation = automation;
    tavolix::MainWindow window(std::move(config));
    window.show();
    app.exec();
    return 0;
#else
    // Without the windows, no argument is a usage mistake: show the usage.
    char help[] = "--help";
    char* helpArgv[] = {argv[0], help};
    tavolix::RunCli(2, helpArgv, automation);
    return 2;
#endif
}
