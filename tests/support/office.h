// What the tests that run a real LibreOffice share: finding it, patient timeouts, its processes,
// quiet children and a small workbook for it to read.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/office/libreoffice_backend.h"

namespace tavolix::testing {

// Whether soffice is on the PATH.
bool HaveOffice();

// Skips the test where no LibreOffice is installed; on CI that is a failure.
#define REQUIRE_OFFICE_INSTALLED()                                           \
    do {                                                                     \
        if (!::tavolix::testing::HaveOffice()) {                             \
            if (std::getenv("CI")) FAIL() << "LibreOffice is not installed"; \
            GTEST_SKIP() << "LibreOffice is not installed";                  \
        }                                                                    \
    } while (0)

// Generous: a loaded machine may be slow, and a hang still ends.
inline LibreOfficeOptions PatientOfficeOptions() {
    LibreOfficeOptions options;
    options.startTimeoutMs = 120000;
    options.loadTimeoutMs = 120000;
    options.callTimeoutMs = 60000;
    return options;
}

struct Process {
    pid_t pid;
    pid_t pgid;
    std::string cmdline;
};

// Live (not zombie) processes whose command line holds `needle`.
std::vector<Process> ProcessesWith(const std::string& needle);

// Waits (bounded) until `done` holds.
bool WaitFor(const std::function<bool()>& done, int seconds);

// Starts args[0] with the arguments and this environment, its output and errors sent to
// /dev/null; its pid, or -1 when it could not be started.
pid_t SpawnQuietly(std::vector<std::string> args);

// dir/book.xlsx: one sheet "S1" with "ab" in B2, "cd" in D2 and 2.5 in C3. Its path.
std::string WriteSmallBook(const std::string& dir);

}  // namespace tavolix::testing
