// A long run of the main window (search, conditional search, batch conversion): the window
// disabled, the stop window, the work on a worker thread with its status, progress and rows
// delivered to the window as they come, then the window back, "就绪" and a completion message.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "search/model.h"
#include "shell/shell_host.h"

namespace tavolix {

class LongRun;
class StopWindow;

// What a run shows around its work.
struct LongRunSteps {
    // Status part 0 while the run goes on; empty: left as it is.
    QString busyStatus;
    // The status part that shows the current file (ShowFile).
    int fileStatusPart = 1;
    // Information box at the end, also after a stop; empty: none.
    QString doneMessage;
    // Column 序号 of the whole result list renumbered at the end, as the searches do.
    bool renumberResults = false;
    // The files the progress counts (FileDone); -1: the files of the file list. RunFiles counts
    // its own files.
    long long fileCount = -1;
};

// The work's side of a run. Every function may be called from the worker thread (or threads:
// the calls are serialised; rows keep the order of the AddRows calls).
class LongRunReport {
  public:
    // Set by the stop window's button only; read it between two files.
    StopFlag& Stop();
    bool StopRequested() const;
    // Shows `text` in the file part of the status bar (the latest text wins; shown in batches).
    void ShowFile(const std::string& text);
    // The same for status part `part` (0 or 1).
    void ShowStatus(int part, const std::string& text);
    // Appends `rows` to the result list, after the rows of every earlier call; the progress
    // counts them.
    void AddRows(std::vector<ResultRow> rows);
    // One more file of the run is done (RunFiles says so after each step by itself).
    void FileDone();
    // Shows an error box and returns once it has been answered; the rows and status reported
    // before come first. The box has no parent, since the main window is disabled meanwhile.
    void Error(const QString& text);

  private:
    friend class LongRun;
    explicit LongRunReport(LongRun& run) : run_(run) {}
    LongRun& run_;
};

class LongRun final : public QObject {
    Q_OBJECT
  public:
    explicit LongRun(ShellHost& host, QObject* parent = nullptr);

    using Work = std::function<void(LongRunReport& report)>;
    // On the GUI thread: disables the main window, clears the stop flag, shows the progress,
    // runs `work` on a thread of its own while the stop window shows (after its delay, centred
    // over the main window), delivers what the work reported, renumbers if asked, takes the
    // progress away, enables the window, sets status part 1 empty and part 0 "就绪", and
    // returns once the completion message has been answered. An exception of `work`
    // ends the run as a stop does. Does nothing while another run goes on.
    void Run(const LongRunSteps& steps, const Work& work);

    using FileStep =
        std::function<void(std::size_t index, const std::string& path, LongRunReport& report)>;
    // The usual file loop as a Run: `files` in order on one worker thread; before each file the
    // stop flag is read (a stop ends the loop there) and the path is shown, then `step` runs.
    void RunFiles(const LongRunSteps& steps, const std::vector<std::string>& files,
                  const FileStep& step);

    bool Running() const { return running_; }
    // The stop window of the run under way (null between runs).
    StopWindow* CurrentStopWindow() const { return stopWindow_; }
    // How long a run goes before its stop window shows, so that quick runs do not flash it.
    void SetStopWindowDelay(int ms) { stopWindowDelayMs_ = ms; }

  signals:
    // The work has started; the stop window shows soon (or at once with a zero delay).
    void runStarted(StopWindow* stopWindow);
    void rowsDelivered(int total);

  private:
    friend class LongRunReport;
    void Post();  // with mutex_ held
    void Flush();

    ShellHost& host_;
    StopFlag stop_{false};
    bool running_ = false;
    int fileStatusPart_ = 1;
    StopWindow* stopWindow_ = nullptr;
    int stopWindowDelayMs_ = 300;

    // Filled by the worker side, emptied by the GUI thread.
    std::mutex mutex_;
    std::vector<ResultRow> pendingRows_;
    QString pendingStatus_[2];
    bool statusChanged_[2] = {false, false};
    RunProgress progress_;
    bool progressChanged_ = false;
    bool flushPosted_ = false;
};

}  // namespace tavolix
