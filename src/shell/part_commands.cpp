// The one place that attaches the commands of the other parts' windows to the main window.
#include "advanced/ui/advanced_commands.h"
#include "import/ui/import_commands.h"
#include "records/ui/convert_commands.h"
#include "records/ui/record_commands.h"
#include "shell/shell_host.h"

namespace tavolix {

// Each part adds its header above and one call here, e.g. RegisterImportCommands(host) from
// "import/ui/import_commands.h", which calls host.SetCommandHandler for its commands. A command
// without a handler does nothing.
void RegisterPartCommands(ShellHost& host) {
    RegisterImportCommands(host);
    RegisterAdvancedCommands(host);
    RegisterRecordCommands(host);
    RegisterConversionCommands(host);
}

}  // namespace tavolix
