// The file loop of a search: files scanned on worker threads, rows delivered in file-list order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/backend.h"
#include "search/model.h"

namespace tavolix {

struct SearchRequest {
    std::vector<std::string> files;
    TermList terms;  // BuildSearchTerms of the search text
    SearchOptions options;
    int jobs = 0;  // worker threads; 0: one per core
};

struct SearchCallbacks {
    // A worker starts reading a file (any thread). Also where the status bar's file part changes.
    std::function<void(const std::string& text)> status;
    // Rows of the files in list order, each file once, as soon as all earlier files are done
    // (called from a worker thread, one call at a time).
    std::function<void(std::size_t fileIndex, std::vector<ResultRow>& rows)> fileDone;
};

struct SearchSummary {
    std::size_t filesScanned = 0;
    std::size_t filesMissing = 0;
    bool stopped = false;
};

using TableBackendFactory = std::function<std::unique_ptr<TableQueryBackend>()>;

// Stops between files once `stop` is set: files in progress finish and deliver their rows, no
// further file starts. `automation` may be null (no application: such files get open-failure
// rows).
SearchSummary RunSearchFiles(const SearchRequest& request, const TableBackendFactory& tableFactory,
                             AutomationBackend* automation, StopFlag& stop,
                             const SearchCallbacks& callbacks);

}  // namespace tavolix
