/*
 * Carries out work on a worker thread and brings what it reports to the main window in batches.
 * The report's calls store status, rows and counts under mutex_ and queue at most one Flush, which
 * takes everything out on the GUI thread and shows it. Run leads one run from start to end and
 * returns when it is over. RunFiles is Run with a loop over given files as its work.
 */
#include "shell/long_run.h"

#include <QThread>

#include "platform/path_text.h"
#include "search/ui/stop_window.h"
#include "shell/dialogs.h"
#include "shell/list_models.h"
#include "shell/shell_host.h"

namespace tavolix {

StopFlag& LongRunReport::Stop() { return run_.stop_; }

bool LongRunReport::StopRequested() const { return run_.stop_.load(); }

void LongRunReport::ShowFile(const std::string& text) {
    // A path: shown as read, even when its bytes are not UTF-8.
    ShowStatus(run_.fileStatusPart_, PathText(text));
}

void LongRunReport::ShowStatus(int part, const std::string& text) {
    const int i = part == 0 ? 0 : 1;
    std::lock_guard<std::mutex> lock(run_.mutex_);
    run_.pendingStatus_[i] = QString::fromStdString(text);
    run_.statusChanged_[i] = true;
    run_.Post();
}

// An empty batch returns before the lock, so it queues no flush. The first batch is moved in whole
// and later ones go behind it, which keeps the order of the calls.
void LongRunReport::AddRows(std::vector<ResultRow> rows) {
    if (rows.empty()) return;
    std::lock_guard<std::mutex> lock(run_.mutex_);
    run_.progress_.rowsFound += rows.size();
    run_.progressChanged_ = true;
    if (run_.pendingRows_.empty())
        run_.pendingRows_ = std::move(rows);
    else
        run_.pendingRows_.insert(run_.pendingRows_.end(), std::make_move_iterator(rows.begin()),
                                 std::make_move_iterator(rows.end()));
    run_.Post();
}

void LongRunReport::FileDone() {
    std::lock_guard<std::mutex> lock(run_.mutex_);
    ++run_.progress_.filesDone;
    run_.progressChanged_ = true;
    run_.Post();
}

// The caller must not hold mutex_, since Flush takes it. On the GUI thread a blocking queued call
// would wait for itself, so flush and box run directly there. From a worker the captured
// references stay valid, because the call blocks until the box is done.
void LongRunReport::Error(const QString& text) {
    LongRun& run = run_;
    auto show = [&run, &text] { run.host_.GetDialogs().Error(nullptr, text); };
    if (QThread::currentThread() == run.thread()) {
        run.Flush();
        show();
        return;
    }
    // Queued behind the flush of what was reported before.
    QMetaObject::invokeMethod(&run, show, Qt::BlockingQueuedConnection);
}

LongRun::LongRun(ShellHost& host, QObject* parent) : QObject(parent), host_(host) {}

void LongRun::Post() {
    // One flush queued at a time takes everything that is waiting.
    if (flushPosted_) return;
    // Flush clears this under the same lock under which it takes the data, so a report that
    // arrives later queues a new flush.
    flushPosted_ = true;
    QMetaObject::invokeMethod(this, &LongRun::Flush, Qt::QueuedConnection);
}

void LongRun::Run(const LongRunSteps& steps, const Work& work) {
    if (running_) return;
    running_ = true;
    fileStatusPart_ = steps.fileStatusPart;
    host_.SetMainWindowEnabled(false);
    if (!steps.busyStatus.isEmpty()) host_.SetStatus(0, steps.busyStatus);
    stop_.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = RunProgress{};
        // Zero is a total of its own and only a negative count falls back to the list: -1 with 12
        // files listed gives 12, 0 gives 0.
        progress_.filesTotal = steps.fileCount >= 0
                                   ? static_cast<std::size_t>(steps.fileCount)
                                   : static_cast<std::size_t>(host_.Files().rowCount());
        progressChanged_ = false;
        host_.SetProgress(progress_);
    }

    LongRunReport report(*this);
    try {
        RunWithStopWindow(
            stop_, [&]() { work(report); }, stopWindowDelayMs_,
            [this](StopWindow* stopWindow) {
                stopWindow_ = stopWindow;
                emit runStarted(stopWindow);
            },
            host_.ModalParent());
    } catch (...) {
        // The run ends as if stopped: the rows reported so far stay and the window comes back.
    }
    stopWindow_ = nullptr;
    // Called while running_ is still true, so the last status and progress get through, and before
    // the renumbering, so the last rows are numbered too.
    Flush();

    if (steps.renumberResults) host_.Results().RenumberResults();
    host_.EndProgress();
    host_.SetMainWindowEnabled(true);
    host_.SetStatus(1, QString());
    host_.SetStatus(0, QStringLiteral("就绪"));
    // Cleared before the message box, so that a late Flush delivered while it is open leaves "就绪"
    // alone.
    running_ = false;
    if (!steps.doneMessage.isEmpty())
        host_.GetDialogs().Info(host_.ModalParent(), steps.doneMessage);
}

void LongRun::RunFiles(const LongRunSteps& steps, const std::vector<std::string>& files,
                       const FileStep& step) {
    LongRunSteps counted = steps;
    counted.fileCount = static_cast<long long>(files.size());
    Run(counted, [&](LongRunReport& report) {
        // A stop seen at i = 2 of 5 files leaves two steps done and the progress at 2/5.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (report.StopRequested()) break;
            report.ShowFile(files[i]);
            step(i, files[i], report);
            report.FileDone();
        }
    });
}

void LongRun::Flush() {
    std::vector<ResultRow> rows;
    QString status[2];
    bool statusChanged[2];
    RunProgress progress;
    bool progressChanged;
    {
        // The lock covers only the taking; the window is updated without it, so workers can go on
        // reporting meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        rows.swap(pendingRows_);
        for (int i = 0; i < 2; ++i) {
            status[i] = pendingStatus_[i];
            statusChanged[i] = statusChanged_[i];
            statusChanged_[i] = false;
        }
        progress = progress_;
        progressChanged = progressChanged_;
        progressChanged_ = false;
        flushPosted_ = false;
    }
    // A flush left over from an ended run must not put a file back into the status bar.
    for (int i = 0; i < 2; ++i)
        if (statusChanged[i] && running_) host_.SetStatus(i, status[i]);
    if (!rows.empty()) {
        host_.Results().Append(std::move(rows));
        emit rowsDelivered(host_.Results().rowCount());
    }
    // After the rows, so that the count never runs ahead of the list.
    if (progressChanged && running_) host_.SetProgress(progress);
}

}  // namespace tavolix
