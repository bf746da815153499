// The window and the LibreOffice bridge are modules loaded on demand, so that a command-line run
// loads neither Qt nor the UNO libraries unless it needs them.
#pragma once

#include <string>

#include "search/backend.h"

namespace tavolix {

// What the modules export, by these C names.
inline constexpr const char* kGuiModuleName = "libtavolix-gui.so";
inline constexpr const char* kGuiEntryName = "tavolix_gui_main";
inline constexpr const char* kOfficeModuleName = "libtavolix-office.so";
inline constexpr const char* kOfficeMakeName = "tavolix_office_make_backend";
inline constexpr const char* kOfficeKillName = "tavolix_office_kill_now";

using MakeOfficeFn = AutomationBackend* (*)();
using GuiEntryFn = int (*)(int argc, char** argv, MakeOfficeFn makeOffice);

// Loads a module of the program: beside the executable (a build folder), otherwise from the
// installed module folder. Null with `error` set when it cannot.
void* LoadProgramModule(const char* fileName, std::string& error);

// Makes the LibreOffice back end: the first call loads the UNO libraries of the LibreOffice
// found on this machine and then the bridge. Null when there is no office or no bridge, which the
// callers report as a missing office.
AutomationBackend* MakeOfficeBackend();

// Ends the offices started through the bridge; does nothing when it was never loaded.
// Async-signal-safe.
void KillOfficesNow();

}  // namespace tavolix
