// The main search: checks, then the file loop on worker threads while the stop window runs on
// the GUI thread; rows reach the result list in file-list order as files finish.
#pragma once

#include <QObject>
#include <QString>
#include <mutex>
#include <vector>

#include "search/model.h"

namespace tavolix {

class MainWindow;
class StopWindow;

inline constexpr const char* kEmptySearchMessage = "要寻找的内容不能为空";
inline constexpr const char* kNoFilesMessage = "要搜索的文件不能留空,请添加后再试";
inline constexpr const char* kNoOfficeMessage =
    "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件";
inline constexpr const char* kSearchDoneMessage = "寻找文本完成";

class SearchDriver final : public QObject {
    Q_OBJECT
  public:
    explicit SearchDriver(MainWindow& window);

    // Runs a whole search and returns when the completion message has been answered.
    void Run();
    bool Running() const { return running_; }
    // The stop window of the run under way (null between runs).
    StopWindow* CurrentStopWindow() const { return stopWindow_; }

    // How long a run goes before its stop window shows, so that quick runs do not flash it.
    void SetStopWindowDelay(int ms) { stopWindowDelayMs_ = ms; }

  signals:
    // The file loop has started; the stop window shows soon (or at once with a zero delay).
    void runStarted(StopWindow* stopWindow);
    void rowsDelivered(int total);

  private:
    void Flush();

    MainWindow& window_;
    StopFlag stop_{false};
    bool running_ = false;
    StopWindow* stopWindow_ = nullptr;
    int stopWindowDelayMs_ = 300;

    // Filled by the workers, emptied by the GUI thread.
    std::mutex mutex_;
    std::vector<ResultRow> pendingRows_;
    QString pendingStatus_;
    bool statusChanged_ = false;
    bool flushPosted_ = false;
};

}  // namespace tavolix
