#include "search/search_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "search/matcher.h"
#include "search/scan.h"

namespace tavolix {

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Hands finished files on in list order, whatever order the workers finish them in.
class OrderedDelivery {
  public:
    explicit OrderedDelivery(const SearchCallbacks& callbacks) : callbacks_(callbacks) {}

    void Done(std::size_t index, std::vector<ResultRow> rows) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.emplace(index, std::move(rows));
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            if (callbacks_.fileDone) callbacks_.fileDone(next_, waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            ++next_;
        }
    }

  private:
    const SearchCallbacks& callbacks_;
    std::mutex mutex_;
    std::map<std::size_t, std::vector<ResultRow>> waiting_;
    std::size_t next_ = 0;
};

}  // namespace

SearchSummary RunSearchFiles(const SearchRequest& request, const TableBackendFactory& tableFactory,
                             AutomationBackend* automation, StopFlag& stop,
                             const SearchCallbacks& callbacks) {
    SearchSummary summary;
    const std::size_t count = request.files.size();
    int jobs = request.jobs > 0
                   ? request.jobs
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    jobs = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(jobs), std::max<std::size_t>(count, 1)));

    std::mutex automationMutex;
    std::mutex counterMutex;
    std::size_t nextFile = 0;
    OrderedDelivery delivery(callbacks);

    auto worker = [&]() {
        TermMatcher queryMatcher(request.terms, request.options, BackendKind::TableQuery);
        TermMatcher automationMatcher(request.terms, request.options, BackendKind::Automation);
        std::unique_ptr<TableQueryBackend> table = tableFactory();
        ScanContext ctx;
        ctx.options = request.options;
        ctx.queryMatcher = &queryMatcher;
        ctx.automationMatcher = &automationMatcher;
        ctx.table = table.get();
        ctx.automation = {automation, &automationMutex};
        ctx.status = callbacks.status;
        for (;;) {
            std::size_t index;
            {
                // The flag is read under the same lock that hands out files, so the files
                // started form a prefix of the list.
                std::lock_guard<std::mutex> lock(counterMutex);
                if (nextFile >= count) return;
                if (stop.load()) {
                    summary.stopped = true;
                    return;
                }
                index = nextFile++;
            }
            const std::string& path = request.files[index];
            std::vector<ResultRow> rows;
            if (!FileExists(path)) {
                std::lock_guard<std::mutex> lock(counterMutex);
                ++summary.filesMissing;
            } else if (request.options.hasMode) {
                try {
                    if (request.options.mode == SearchMode::Smart) {
                        if (ctx.status) ctx.status(path);
                        ScanFileByQuery(path, IsXlsxKind(path), ctx, rows);
                    } else {
                        ScanFileByAutomation(path, ctx, rows);
                    }
                } catch (const std::exception&) {
                    // Out of memory on a monstrous file, or a back end giving up: the file
                    // becomes its open-failure row and the run goes on with the next.
                    rows.clear();
                    rows.push_back(OpenFailureRow(path));
                    table->CloseQuery();
                }
                std::lock_guard<std::mutex> lock(counterMutex);
                ++summary.filesScanned;
            }
            delivery.Done(index, std::move(rows));
        }
    };

    if (jobs <= 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(jobs));
        for (int i = 0; i < jobs; ++i) threads.emplace_back(worker);
        for (auto& t : threads) t.join();
    }
    return summary;
}

}  // namespace tavolix
