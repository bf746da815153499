// The window as a module: the program loads it, and Qt with it, only when it opens the window.
#include <QApplication>
#include <memory>

#include "shell/app_setup.h"
#include "shell/main_window.h"
#include "shell/modules.h"

extern "C" __attribute__((visibility("default"))) int tavolix_gui_main(
    int argc, char** argv, tavolix::MakeOfficeFn makeOffice) {
    // The paths to list are taken before Qt, which removes the arguments it knows.
    std::vector<std::string> paths(argv + 1, argv + argc);
    QApplication app(argc, argv);
    tavolix::SetUpApplication(app);
    tavolix::ShellConfig config;
    config.automation = [makeOffice] {
        return std::unique_ptr<tavolix::AutomationBackend>(makeOffice ? makeOffice() : nullptr);
    };
    config.startPaths = std::move(paths);
    tavolix::MainWindow window(std::move(config));
    window.show();
    app.exec();
    return 0;
}
