// The rule that sizes a normal-mode search's offices.
#include "search/office_count.h"

#include <sys/stat.h>

#include <algorithm>

#include "search/office_pool.h"
#include "search/search_run.h"

namespace tavolix {

int NormalModeOffices(const std::vector<std::string>& files, int jobs, int wanted) {
    const int most = std::min(RunJobs(jobs, files.size()), OfficePool::kMaxOffices);
    if (most <= 1) return 1;
    if (wanted > 0) return std::min(wanted, most);
    // Sizes are read only until the reading pays for every office the limits allow.
    const double enough = kReadingPerFurtherOffice * (most - 1);
    double reading = 0;
    for (const std::string& path : files) {
        reading += kOfficeSecondsPerFile;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            reading += kOfficeSecondsPerMegabyte * static_cast<double>(st.st_size) / 1e6;
        if (reading >= enough) return most;
    }
    return 1 + static_cast<int>(reading / kReadingPerFurtherOffice);
}

}  // namespace tavolix
