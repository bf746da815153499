// The main window: toolbar, search strip, file list, result list, menus, popups and status bar.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "search/model.h"
#include "search/search_run.h"
#include "shell/dialogs.h"
#include "shell/settings.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeView;

namespace tavolix {

class FileListModel;
class OfficeSession;
class ResultListModel;
class SearchBox;
class SearchDriver;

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
};

// Commands whose windows live in other parts of the program; they register here.
enum class ShellCommand {
    ImportTerms,
    ExportResults,
    ConvertToText,
    OpenRecord,
    SaveRecord,
    AdvancedSearch
};

class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(ShellConfig config, QWidget* parent = nullptr);
    ~MainWindow() override;

    void SetCommandHandler(ShellCommand command, std::function<void()> handler);

    // What the other windows and runs use.
    void SetStatus(int part, const QString& text);
    QString StatusText(int part) const;
    // The search box text, separators included, line breaks as "\n".
    QString SearchText() const;
    void SetSearchText(const QString& text);
    // At the end of the box, as the import window adds terms.
    void AppendToSearchText(const QString& text);
    // The check marks of the option and mode items, as a search reads them.
    SearchOptions CurrentOptions() const;
    bool IgnoreCaseFlag() const { return ignoreCaseFlag_; }
    void SetIgnoreCaseFlag(bool on) { ignoreCaseFlag_ = on; }
    FileListModel& Files() { return *fileModel_; }
    ResultListModel& Results() { return *resultModel_; }
    Dialogs& GetDialogs() { return *dialogs_; }
    OfficeSession& Office() { return *office_; }
    SearchDriver& Driver() { return *driver_; }
    const ShellConfig& Config() const { return config_; }
    const SettingsFile& Settings() const { return settings_; }
    QTreeView* FileView() const { return fileView_; }
    QTreeView* ResultView() const { return resultView_; }
    SearchBox* SearchEdit() const { return searchBox_; }
    QFrame* SearchStrip() const { return strip_; }
    QToolButton* ModeButton() const { return modeButton_; }
    QToolButton* SearchButton() const { return searchButton_; }
    const QIcon& ModeIcon(bool smart) const { return smart ? smartIcon_ : normalIcon_; }
    // True once the office has been asked to start and has answered.
    bool StartupDone() const { return startupDone_; }

    // File list (add one file, add a folder, drops, removals, selection).
    void AddFile();
    void AddFolder();
    void TakeDroppedPaths(const QStringList& paths);
    void RemoveSelectedFiles();
    void RemoveAllFiles();
    void SelectAllFiles();

    // Result list actions; the current row is the selected one, -1 when none.
    int CurrentResultRow() const;
    void ShowResultPopup(const QPoint& globalPos);
    void CopyWholeRecord();
    void CopyContentInfo();
    void OpenFoundCell(int row);

    void ClearResults();
    void ShowNotFound();
    void StartSearch();
    // Applies boot.ini to the option and mode items (done once at startup).
    void ApplyStoredSettings();
    // Search box height while focused or not; the strip follows.
    void SetSearchBoxGrown(bool grown);

  signals:
    void startupFinished(bool ok);
    void foundCellShown(bool ok);
    // A modal window (not-found list) is about to run its loop.
    void modalWindowOpened(QDialog* window);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildActions();
    void BuildMenus();
    void BuildToolbar();
    void BuildCentral();
    void PlaceStrip();
    void PlaceStripChildren();
    void StartOffice();
    void RunCommand(ShellCommand command);
    void ToggleOption(QAction* action, std::string_view key);
    void ChooseMode(bool smart);
    void ShowModeIcon(bool smart);
    void OpenUrl(const char* url);

    ShellConfig config_;
    std::shared_ptr<Dialogs> dialogs_;
    SettingsFile settings_;
    OfficeSession* office_ = nullptr;
    SearchDriver* driver_ = nullptr;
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
