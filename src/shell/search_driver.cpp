#include "shell/search_driver.h"

#include <QTreeView>

#include "search/search_run.h"
#include "search/ui/stop_window.h"
#include "shell/list_models.h"
#include "shell/main_window.h"
#include "shell/office_session.h"
#include "shell/search_box.h"

namespace tavolix {

SearchDriver::SearchDriver(MainWindow& window) : QObject(&window), window_(window) {}

void SearchDriver::Run() {
    if (running_) return;
    Dialogs& dialogs = window_.GetDialogs();
    const QString text = window_.SearchText();
    if (text.isEmpty()) {
        dialogs.Error(&window_, QString::fromUtf8(kEmptySearchMessage));
        return;
    }
    if (window_.Files().rowCount() == 0) {
        dialogs.Error(&window_, QString::fromUtf8(kNoFilesMessage));
        return;
    }
    running_ = true;
    // Disabled before waiting for the office, so nothing can be clicked meanwhile.
    window_.setEnabled(false);
    window_.SetStatus(0, QStringLiteral("正在搜索..."));
    const bool started = window_.Office().Call([](AutomationBackend* backend) {
        if (!backend) return false;
        return backend->IsApplicationStarted() || backend->StartApplication();
    });
    if (!started) {
        window_.SetStatus(0, QStringLiteral("就绪"));
        window_.setEnabled(true);
        running_ = false;
        dialogs.Error(&window_, QString::fromUtf8(kNoOfficeMessage));
        return;
    }

    const SearchOptions options = window_.CurrentOptions();
    window_.SetIgnoreCaseFlag(options.ignoreCase);
    stop_.store(false);
    window_.SetSearchBoxGrown(false);
    window_.ResultView()->setFocus();

    SearchRequest request;
    request.files = window_.Files().Paths();
    request.terms = BuildSearchTerms(text.toStdString(), options.ignoreCase);
    request.options = options;
    request.jobs = window_.Config().searchJobs;
    TableBackendFactory table = window_.Config().tableBackend;
    if (!table) table = [] { return std::make_unique<ReaderTableBackend>(); };
    AutomationBackend* automation = window_.Office().Backend();

    SearchCallbacks callbacks;
    auto post = [this]() {
        // Called with mutex_ held: one flush queued at a time takes everything that is waiting.
        if (flushPosted_) return;
        flushPosted_ = true;
        QMetaObject::invokeMethod(this, &SearchDriver::Flush, Qt::QueuedConnection);
    };
    callbacks.status = [this, post](const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingStatus_ = QString::fromStdString(path);
        statusChanged_ = true;
        post();
    };
    callbacks.fileDone = [this, post](std::size_t, std::vector<ResultRow>& rows) {
        if (rows.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (pendingRows_.empty())
            pendingRows_ = std::move(rows);
        else
            pendingRows_.insert(pendingRows_.end(), std::make_move_iterator(rows.begin()),
                                std::make_move_iterator(rows.end()));
        post();
    };

    try {
        RunWithStopWindow(
            stop_, [&]() { RunSearchFiles(request, table, automation, stop_, callbacks); },
            stopWindowDelayMs_,
            [this](StopWindow* stopWindow) {
                stopWindow_ = stopWindow;
                emit runStarted(stopWindow);
            });
    } catch (...) {
        // The run ends as if stopped: the rows found so far stay and the window comes back.
    }
    stopWindow_ = nullptr;
    Flush();

    window_.Results().RenumberResults();
    window_.setEnabled(true);
    window_.SetStatus(1, QString());
    window_.SetStatus(0, QStringLiteral("就绪"));
    running_ = false;
    dialogs.Info(&window_, QString::fromUtf8(kSearchDoneMessage));
}

void SearchDriver::Flush() {
    std::vector<ResultRow> rows;
    QString status;
    bool statusChanged;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rows.swap(pendingRows_);
        status = pendingStatus_;
        statusChanged = statusChanged_;
        statusChanged_ = false;
        flushPosted_ = false;
    }
    if (statusChanged && running_) window_.SetStatus(1, status);
    if (!rows.empty()) {
        window_.Results().Append(std::move(rows));
        emit rowsDelivered(window_.Results().rowCount());
    }
}

}  // namespace tavolix
