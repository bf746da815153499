// The main window: toolbar, search strip, file list, result list, menus, popups and status bar.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "search/backend.h"
#include "search/model.h"
#include "search/search_run.h"
#include "shell/dialogs.h"
#include "shell/settings.h"
#include "shell/shell_host.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;
class QTreeView;

namespace tavolix {

class FileListModel;
class LongRun;
class OfficeSession;
class ResultListModel;
class SearchBox;
class SearchDriver;
class TaskbarProgress;

struct ShellConfig {
    // Makes the automation back end; may return null (no office installed).
    AutomationFactory automation;
    // Null: Qt's own message boxes and dialogs.
    std::shared_ptr<Dialogs> dialogs;
    // Empty: boot.ini beside the executable (or in the user's configuration folder).
    std::string settingsPath;
    // Files scanned at a time; 0: one per core.
    int searchJobs = 0;
    // Null: the in-process workbook reader.
    TableBackendFactory tableBackend;
    // Files and folders added to the file list once the window shows (the program's arguments).
    std::vector<std::string> startPaths;
};

// Its controls keep their layout names as objectName (超级列表框1, 编辑框1, …); tests find them
// by those names. The other parts' windows use it through ShellHost only.
class MainWindow final : public QMainWindow, public ShellHost {
    Q_OBJECT
  public:
    explicit MainWindow(ShellConfig config, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ShellHost
    Dialogs& GetDialogs() override { return *dialogs_; }
    QWidget* ModalParent() override { return this; }
    int RunModal(QDialog& window) override;
    void SetMainWindowEnabled(bool enabled) override { setEnabled(enabled); }
    bool MainWindowEnabled() const override { return isEnabled(); }
    FileListModel& Files() override { return *fileModel_; }
    ResultListModel& Results() override { return *resultModel_; }
    QString SearchText() const override;
    void SetSearchText(const QString& text) override;
    void AppendToSearchText(const QString& text) override;
    void FocusResultList() override;
    void SetStatus(int part, const QString& text) override;
    QString StatusText(int part) const override;
    void SetProgress(const RunProgress& progress) override;
    void EndProgress() override;
    SearchOptions CurrentOptions() const override;
    bool IgnoreCaseFlag() const override { return ignoreCaseFlag_; }
    void SetIgnoreCaseFlag(bool on) override { ignoreCaseFlag_ = on; }
    OfficeSession& Office() override { return *office_; }
    TableBackendFactory TableBackends() const override;
    int SearchJobs() const override { return config_.searchJobs; }
    LongRun& Runs() override { return *runs_; }
    void SetCommandHandler(ShellCommand command, std::function<void()> handler) override;

    // True once the office has been asked to start and has answered.
    bool StartupDone() const { return startupDone_; }

    // File list (add one file, add a folder, drops, removals, selection).
    void AddFile();
    void AddFolder();
    // Files (spreadsheets only) and folders (their whole tree), as the program's arguments give
    // them.
    void AddPaths(const std::vector<std::string>& paths);
    void TakeDroppedPaths(const std::vector<std::string>& paths);
    void RemoveSelectedFiles();
    void RemoveAllFiles();
    void SelectAllFiles();

    // Result list actions; the current row is the selected one, -1 when none.
    int CurrentResultRow() const;
    void CopyWholeRecord();
    void CopyContentInfo();
    void OpenFoundCell(int row);

    void ClearResults();
    void ShowNotFound();
    void StartSearch();

  signals:
    void startupFinished(bool ok);
    void foundCellShown(bool ok);
    // A modal window (RunModal) is about to run its loop.
    void modalWindowOpened(QDialog* window);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildActions();
    // Applies boot.ini to the option and mode items (done once at startup).
    void ApplyStoredSettings();
    // Search box height while focused or not; the strip follows.
    void SetSearchBoxGrown(bool grown);
    void ShowResultPopup(const QPoint& globalPos);
    void BuildMenus();
    void BuildToolbar();
    void BuildCentral();
    void PlaceStrip();
    void PlaceStripChildren();
    void StartOffice();
    void AddFolderTree(const std::string& root);
    void RunCommand(ShellCommand command);
    void ToggleOption(QAction* action, std::string_view key);
    void ChooseMode(bool smart);
    void ShowModeIcon(bool smart);
    void OpenUrl(const char* url);

    ShellConfig config_;
    std::shared_ptr<Dialogs> dialogs_;
    SettingsFile settings_;
    OfficeSession* office_ = nullptr;
    std::unique_ptr<SearchDriver> driver_;
    LongRun* runs_ = nullptr;
    FileListModel* fileModel_ = nullptr;
    ResultListModel* resultModel_ = nullptr;
    std::map<ShellCommand, std::function<void()>> handlers_;
    bool ignoreCaseFlag_ = false;
    bool startupDone_ = false;
    bool grown_ = false;
    bool shutDown_ = false;

    QIcon smartIcon_, normalIcon_;
    QToolBar* toolbar_ = nullptr;
    QWidget* convertButton_ = nullptr;
    QWidget* central_ = nullptr;
    QWidget* stripSpace_ = nullptr;
    QFrame* strip_ = nullptr;
    QToolButton* modeButton_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    SearchBox* searchBox_ = nullptr;
    QTreeView* fileView_ = nullptr;
    QTreeView* resultView_ = nullptr;
    QToolButton* iconButtons_[4] = {};
    QLabel* status0_ = nullptr;
    QLabel* status1_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::unique_ptr<TaskbarProgress> taskbar_;

    QAction* addFile_ = nullptr;
    QAction* addFolder_ = nullptr;
    QAction* openRecord_ = nullptr;
    QAction* saveRecord_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* single_ = nullptr;
    QAction* exact_ = nullptr;
    QAction* ignoreCase_ = nullptr;
    QAction* wholeRow_ = nullptr;
    QAction* smart_ = nullptr;
    QAction* normal_ = nullptr;
    QMenu* editPopup_ = nullptr;
    QMenu* filePopup_ = nullptr;
    QMenu* modePopup_ = nullptr;
    QMenu* resultPopup_ = nullptr;
};

}  // namespace tavolix
