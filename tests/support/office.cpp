// What the tests that run a real LibreOffice share.
#include "support/office.h"

#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/xlsx_builder.h"

extern char** environ;

namespace tavolix::testing {

bool HaveOffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

std::vector<Process> ProcessesWith(const std::string& needle) {
    std::vector<Process> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long ppid = 0, pgid = 0;
        fields >> state >> ppid >> pgid;
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
        if (cmdline.find(needle) != std::string::npos)
            found.push_back(
                {static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(pgid), cmdline});
    }
    return found;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

pid_t SpawnQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string WriteSmallBook(const std::string& dir) {
    XlsxLayout layout;
    layout.sheets.push_back(
        XlsxSheet{"S1",
                  "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>ab</t></is></c>"
                  "<c r=\"D2\" t=\"inlineStr\"><is><t>cd</t></is></c></row>"
                  "<row r=\"3\"><c r=\"C3\"><v>2.5</v></c></row>"});
    const std::string book = dir + "/book.xlsx";
    WriteBytes(book, BuildXlsx(layout));
    return book;
}

}  // namespace tavolix::testing
