// What the windows of the other parts and the search driver may use of the main window.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>

#include "search/model.h"
#include "search/search_run.h"

class QDialog;
class QWidget;

namespace tavolix {

class Dialogs;
class FileListModel;
class LongRun;
class OfficeSession;
class ResultListModel;

// Commands whose windows live in other parts of the program; each part attaches its handlers
// in its Register…Commands function, called from RegisterPartCommands (shell/part_commands.cpp).
enum class ShellCommand {
    ImportTerms,     // toolbar 导入搜索内容
    ExportResults,   // toolbar 导出搜索结果
    ConvertToText,   // toolbar 表格批量转TXT
    OpenRecord,      // 打开 > 打开记录
    SaveRecord,      // 打开 > 保存记录
    AdvancedSearch,  // 高级 > 按条件搜索
};

// How far a long run is.
struct RunProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;  // 0: not known
    std::size_t rowsFound = 0;   // rows the run has added to the result list
};

// Implemented by MainWindow, and by a small fake in the window tests. Every function is called on
// the GUI thread; a long run's worker reaches the host only through LongRunReport.
class ShellHost {
  public:
    virtual ~ShellHost() = default;

    // Message boxes and file dialogs; pass ModalParent() as their parent.
    virtual Dialogs& GetDialogs() = 0;
    // The parent of modal windows and message boxes (the main window).
    virtual QWidget* ModalParent() = 0;
    // Shows `window` modally over the main window and returns its result code. Tests see the
    // window just before its loop starts (MainWindow::modalWindowOpened).
    virtual int RunModal(QDialog& window) = 0;
    // Disabled while a long run goes on; a disabled main window cannot be closed.
    virtual void SetMainWindowEnabled(bool enabled) = 0;
    virtual bool MainWindowEnabled() const = 0;

    // The file list (column 文件 holds the paths) and the result list. Rows are only appended
    // at the end or cleared; RenumberResults after a search.
    virtual FileListModel& Files() = 0;
    virtual ResultListModel& Results() = 0;

    // The search box text, separators included, line breaks as "\n".
    virtual QString SearchText() const = 0;
    virtual void SetSearchText(const QString& text) = 0;
    // At the end of the box, as the import window adds terms.
    virtual void AppendToSearchText(const QString& text) = 0;
    // Folds the search box to its one-line height and gives the keyboard focus to the result
    // list, as a search does before its file loop.
    virtual void FocusResultList() = 0;

    // Status bar: part 0 the state ("就绪" when idle), part 1 the current file or step.
    virtual void SetStatus(int part, const QString& text) = 0;
    virtual QString StatusText(int part) const = 0;
    // The progress of the long run under way, in the status bar (and on the taskbar entry where
    // the desktop shows one); EndProgress takes it away when the run ends.
    virtual void SetProgress(const RunProgress& progress) = 0;
    virtual void EndProgress() = 0;

    // The check marks of the option and mode items, as a search reads them.
    virtual SearchOptions CurrentOptions() const = 0;
    virtual bool IgnoreCaseFlag() const = 0;
    virtual void SetIgnoreCaseFlag(bool on) = 0;

    // The office thread with the window's automation back end.
    virtual OfficeSession& Office() = 0;
    // Makes table-query back ends for scans (the in-process reader unless configured otherwise).
    virtual TableBackendFactory TableBackends() const = 0;
    // Files scanned at a time by the main search; 0: one per core.
    virtual int SearchJobs() const = 0;
    // The one long-run machinery of the window (stop window, worker thread, status, rows).
    virtual LongRun& Runs() = 0;

    // Attaches `handler` to a menu or toolbar command; a later call replaces it.
    virtual void SetCommandHandler(ShellCommand command, std::function<void()> handler) = 0;
};

// Where the parts attach their commands; the one place that knows every part's windows.
void RegisterPartCommands(ShellHost& host);

}  // namespace tavolix
