// Attaches the import window to the main window's toolbar button 导入搜索内容.
#pragma once

namespace tavolix {

class ShellHost;

void RegisterImportCommands(ShellHost& host);

}  // namespace tavolix
