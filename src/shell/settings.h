// The settings file boot.ini: the option menu items' check marks across runs. No Qt here.
#pragma once

#include <string>
#include <string_view>

#include "platform/program_folder.h"

namespace tavolix {

inline constexpr std::string_view kSettingsFileName = "boot.ini";
inline constexpr std::string_view kSettingsSection = "设置";
inline constexpr std::string_view kKeySingleSearch = "单一搜索";
inline constexpr std::string_view kKeyExactMatch = "完全匹配";
inline constexpr std::string_view kKeyIgnoreCase = "不区分大小写";
inline constexpr std::string_view kKeyWholeRow = "整行输出";
inline constexpr std::string_view kKeyMode = "模式";
inline constexpr std::string_view kModeSmartValue = "2";
inline constexpr std::string_view kModeNormalValue = "1";

// boot.ini beside the executable when that folder is the user's own (a copy unpacked or built by
// the user); otherwise, an installed program above all, in the user's configuration folder
// ($XDG_CONFIG_HOME/tavolix, or ~/.config/tavolix).
std::string DefaultSettingsPath();
// The same choice for a given program folder.
std::string SettingsPathFor(const std::string& programFolder, bool programFolderIsUsers);
// True for a folder the user owns and may write to that is not the installed program's folder.
bool IsUsersProgramFolder(const std::string& folder);

class SettingsFile {
  public:
    // An empty path: DefaultSettingsPath(), worked out afresh for every read and write, so a
    // folder that becomes writable (or stops being so) is followed.
    explicit SettingsFile(std::string path = {}) : path_(std::move(path)) {}

    std::string Path() const;
    // Empty text when the file, the section or the key is missing.
    std::string Read(std::string_view key) const;
    // One key per call; the other keys and sections of the file stay as they are.
    bool Write(std::string_view key, std::string_view value) const;

    // Only the exact text "0" turns an option off; anything else, missing included, turns it on.
    bool ReadOption(std::string_view key) const { return Read(key) != "0"; }
    void WriteOption(std::string_view key, bool on) const { Write(key, on ? "1" : "0"); }
    // Only the exact text "2" selects the smart mode.
    bool ReadSmartMode() const { return Read(kKeyMode) == kModeSmartValue; }

  private:
    std::string path_;
};

}  // namespace tavolix
