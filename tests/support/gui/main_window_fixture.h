// The real main window on the offscreen platform, with an in-memory office that records what it
// was asked, table back ends a test can hold, and finders for the controls by layout name.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/main_window.h"
#include "support/fakes.h"
#include "support/gui/harness.h"
#include "support/xlsx_builder.h"

class QIcon;
class QMenu;
class QTreeView;
class QFrame;
class QToolButton;

namespace tavolix {

class SearchBox;

namespace testing {

// Lets a test hold the file loop: a file whose position in the list is n (0-based) waits until
// n < allowance. By position, not by call order: workers may reach their files in any order.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int allowance = 0;
    int calls = 0;

    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        allowance = 1 << 30;
        cv.notify_all();
    }
};

struct AutomationLog {
    std::shared_ptr<Gate> startGate;  // when set, starting waits for it
    std::atomic<bool> starting{false};
    bool bindFails = false;
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::pair<int, std::string>> shownCells;
    int quits = 0;
};

// The in-memory office, with a record of what the window asked of it.
class RecordingAutomation final : public AutomationBackend {
  public:
    RecordingAutomation(FakeWorkbooks books, bool canStart, std::shared_ptr<AutomationLog> log)
        : inner_(std::move(books), canStart), log_(std::move(log)) {}
    bool StartApplication() override;
    bool IsApplicationStarted() override { return inner_.IsApplicationStarted(); }
    bool BindWorkbook() override { return !log_->bindFails && inner_.BindWorkbook(); }
    bool OpenWorkbook(const std::string& path) override;
    int SheetCount() override { return inner_.SheetCount(); }
    void SelectSheet(int n) override { inner_.SelectSheet(n); }
    std::string SheetName() override { return inner_.SheetName(); }
    UsedRange ReadUsedRange() override { return inner_.ReadUsedRange(); }
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_.CellText(column, row);
    }
    void CloseWorkbook() override { inner_.CloseWorkbook(); }
    bool ShowCell(int sheet, const std::string& range) override;
    void QuitApplication() override;

  private:
    FakeAutomation inner_;
    std::shared_ptr<AutomationLog> log_;
};

// A table back end whose listings wait at the gate.
class GatedTable final : public TableQueryBackend {
  public:
    GatedTable(const FakeWorkbooks& books, std::shared_ptr<Gate> gate);
    bool ListSheets(const std::string& path, std::vector<std::string>& names) override;
    SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) override {
        return inner_.RunSheetQuery(index, sink);
    }
    void CloseQuery() override { inner_.CloseQuery(); }

  private:
    FakeTable inner_;
    std::shared_ptr<Gate> gate_;
    std::map<std::string, int> position_;
};

std::string ReadBytes(const std::string& path);
void WriteBytesTo(const std::string& path, const std::string& bytes);

// Item captions of a menu, "-" for a separator.
std::vector<QString> Captions(const QMenu* menu);
std::vector<QString> Headers(const QTreeView* view);

using Rows = std::vector<std::vector<std::string>>;
// The seven columns of every result row.
Rows ResultTexts(MainWindow& w);
// "n path" of every file-list row, as shown.
std::vector<QString> FileTexts(MainWindow& w);

// The main window's controls by their layout names; a missing one fails the test.
QTreeView* FileView(const MainWindow& w);        // 超级列表框2
QTreeView* ResultView(const MainWindow& w);      // 超级列表框1
SearchBox* SearchEdit(const MainWindow& w);      // 编辑框1
QFrame* SearchStrip(const MainWindow& w);        // 图片框1
QToolButton* ModeButton(const MainWindow& w);    // 图形按钮3
QToolButton* SearchButton(const MainWindow& w);  // 图形按钮1
// The icon of the mode item 智能搜索 or 普通搜索, which the mode button shows.
QIcon ModeIcon(const MainWindow& w, bool smart);

// Options plain enough for the search tests: contains, case folded, one row per term, smart.
inline const std::string kPlainOptions =
    "[设置]\r\n单一搜索=0\r\n完全匹配=0\r\n不区分大小写=1\r\n整行输出=0\r\n模式=2\r\n";

class GuiTest : public ::testing::Test {
  protected:
    // Opens the window on the fixture's dialogs, settings file, office and table back end, and
    // waits for the office start; the stop window of a run shows at once.
    MainWindow& Open(bool canStart = true);
    void Close() { window_.reset(); }

    std::string SettingsPath() const { return dir_ + "/boot.ini"; }
    void WriteSettings(const std::string& utf8);
    std::string Settings() const;

    // A file of the test's own folder.
    std::string File(const std::string& name, const std::string& bytes = "x");

    // An item of a menu or popup, by their captions.
    QAction* Item(const char* menu, const char* caption);

    // Puts `text` in the search box and clicks the search button.
    void Search(const QString& text);

    std::string dir_ = MakeTempDir();
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<AutomationLog> log_ = std::make_shared<AutomationLog>();
    FakeWorkbooks books_;
    TableBackendFactory table_;
    bool noOffice_ = false;
    std::vector<std::string> startPaths_;  // the program's arguments
    std::unique_ptr<MainWindow> window_;
};

// Two real .xlsx files: a_ (sheet Data: A1 "apple pie", B2 "Banana", C2 "none") and b_ (sheet
// Sheet1: A1 "apple").
class SearchTest : public GuiTest {
  protected:
    void SetUp() override;
    void AddFiles(std::vector<std::string> paths);

    std::string a_, b_;
};

}  // namespace testing
}  // namespace tavolix
