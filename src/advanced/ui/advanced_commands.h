// The main window's command of the advanced search part (高级 > 按条件搜索).
#pragma once

namespace tavolix {

class ShellHost;

void RegisterAdvancedCommands(ShellHost& host);

}  // namespace tavolix
