// Attaches 高级 > 按条件搜索 to the advanced window.
#include "advanced/ui/advanced_commands.h"

#include "advanced/ui/advanced_window.h"
#include "shell/shell_host.h"

namespace tavolix {

void RegisterAdvancedCommands(ShellHost& host) {
    host.SetCommandHandler(ShellCommand::AdvancedSearch, [&host] {
        AdvancedWindow window(host, host.ModalParent());
        host.RunModal(window);
    });
}

}  // namespace tavolix
