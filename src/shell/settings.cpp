/*
 * Decides where boot.ini lives and reads or writes single keys in it. Reads and writes both ask
 * Path() first, which gives the fixed path or works out the default from the program folder, its
 * owner and the environment. A write then creates the folders above the file before it stores the
 * value.
 */
#include "shell/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/ini_file.h"
#include "version.h"

namespace tavolix {

namespace {

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset; the path would otherwise depend on the working
    // directory.
    if (xdg && *xdg == '/') return JoinPath(xdg, "tavolix");
    const char* home = std::getenv("HOME");
    if (home && *home) return JoinPath(JoinPath(home, ".config"), "tavolix");
    return {};
}

// Works from the top down, because mkdir makes one level at a time: "/a/b" gives "/a", then
// "/a/b". Results are ignored, since a folder that already exists fails too.
void MakeFolders(const std::string& folder) {
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/')
            ::mkdir(folder.substr(0, pos).c_str(), 0755);
    }
}

}  // namespace

bool IsUsersProgramFolder(const std::string& folder) {
    // An installed copy is shared by every user of the machine, even when this one may write to
    // its folder (root can write to /usr/bin).
    if (folder.empty() || folder == TAVOLIX_INSTALL_BINDIR) return false;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
           ::access(folder.c_str(), W_OK) == 0;
}

std::string SettingsPathFor(const std::string& programFolder, bool programFolderIsUsers) {
    if (!programFolder.empty() && programFolderIsUsers)
        return JoinPath(programFolder, kSettingsFileName);
    std::string config = UserConfigFolder();
    // With neither variable usable, the file goes beside the program after all, or into the
    // working directory.
    if (config.empty())
        return JoinPath(programFolder.empty() ? "." : programFolder, kSettingsFileName);
    return JoinPath(config, kSettingsFileName);
}

std::string DefaultSettingsPath() {
    const std::string folder = ExecutableFolder();
    return SettingsPathFor(folder, IsUsersProgramFolder(folder));
}

std::string SettingsFile::Path() const { return path_.empty() ? DefaultSettingsPath() : path_; }

std::string SettingsFile::Read(std::string_view key) const {
    return ReadIniValue(Path(), kSettingsSection, key).value_or(std::string());
}

bool SettingsFile::Write(std::string_view key, std::string_view value) const {
    std::string path = Path();
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    return WriteIniValue(path, kSettingsSection, key, value);
}

}  // namespace tavolix
