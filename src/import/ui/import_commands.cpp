#include "import/ui/import_commands.h"

#include "import/ui/import_window.h"
#include "shell/shell_host.h"

namespace tavolix {

void RegisterImportCommands(ShellHost& host) {
    host.SetCommandHandler(ShellCommand::ImportTerms, [&host] {
        // Built afresh each time: nothing of the window outlives its closing.
        ImportWindow window(host, host.ModalParent());
        host.RunModal(window);
    });
}

}  // namespace tavolix
