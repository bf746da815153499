// Drives the real main window on Qt's offscreen platform: dialogs and popups are answered in
// advance, the office is an in-memory fake, spreadsheets are real .xlsx files or fakes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/text_codec.h"
#include "search/ui/not_found_window.h"
#include "search/ui/stop_window.h"
#include "shell/list_models.h"
#include "shell/main_window.h"
#include "shell/search_box.h"
#include "shell/search_driver.h"
#include "shell/settings.h"
#include "support/fakes.h"
#include "support/xlsx_builder.h"

// Qt and fontconfig keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name and reads one rule per newline. A leak is
    // ignored when a frame of its allocation stack lies in a matching module, so leaks whose
    // stacks touch none of these libraries are still reported.
    return "leak:libfontconfig.so\nleak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\nleak:libQt6XcbQpa.so\nleak:libqoffscreen.so\n";
}

namespace tavolix {
namespace {

using testing::FakeAutomation;
using testing::FakeSheet;
using testing::FakeTable;
using testing::FakeWorkbooks;

// The offscreen platform warns about window hints it cannot show; that is all noise here.
QtMessageHandler previousHandler = nullptr;

// A message is dropped when it contains either phrase. Anything else goes on to the handler that
// was installed before, so other Qt warnings still reach the test output. Without an earlier
// handler there is nowhere to pass them.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains("propagateSizeHints") || text.contains("XDG_RUNTIME_DIR")) return;
    if (previousHandler) previousHandler(type, context, text);
}

// The application object is built in SetUp rather than as a global, because widgets may exist only
// between its construction and its destruction. Each fixture destroys its window at the end of its
// own test, so no window outlives TearDown.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Installed before the application is built, so that messages from its construction are
        // filtered too.
        previousHandler = qInstallMessageHandler(QuietMessages);
        // Qt picks its platform plugin while QApplication is constructed, so the variable must be
        // set before that; set later, it would have no effect and the tests would need a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and the argv pointers for its whole life. They
        // are static because locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

  private:
    QApplication* app_ = nullptr;
};

// Runs during static initialisation, so the environment is registered before the tests are
// started. GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The separator as a QString, so tests can join terms with +: "apple" + S + "xyz" is one search
// text holding two terms.
const QString S = QString(QChar(TermSeparator));

// No deadline: a hang is caught by the test runner's time limit, never by a timed assertion.
template <class Pred>
void WaitUntil(Pred pred) {
    // The condition is tested before the first event is handled, so one that already holds returns
    // at once and leaves queued events waiting. Must run on the GUI thread: results from worker
    // threads arrive while events are processed here, and the short sleep gives those threads
    // time.
    while (!pred()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Handling one event may post another, as a resize posts a layout request, so a single round is
// not enough before geometry is measured. There is no condition here: work on another thread is
// not waited for; use WaitUntil for that.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// One recorded dialog call. What text holds depends on the kind: the message for Error, Info and
// Question, the filter for OpenFile and SaveFile, the title for Folder, the menu's object name for
// Popup, the address for Url, and nothing for Beep.
struct Shown {
    enum Kind { Error, Info, Question, OpenFile, SaveFile, Folder, Popup, Beep, Url } kind;
    QString text;
    // Memberwise equality lets a test compare a whole sequence at once, which also proves that
    // nothing else was shown in between.
    bool operator==(const Shown&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails. The kind appears as its
// position in the enum: Error is 0, Question is 2, Popup is 6.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.kind << ", " << s.text.toStdString() << "}";
}

// Answers every dialog from the queues the test fills, and records what was shown.
class ScriptedDialogs final : public Dialogs {
  public:
    // Kept in call order until Take empties it.
    std::vector<Shown> shown;
    std::deque<QString> files, folders;
    std::deque<bool> answers;
    std::deque<QString> popupChoices;  // item captions; an empty text closes the popup

    void Error(QWidget*, const QString& text) override { shown.push_back({Shown::Error, text}); }
    void Info(QWidget*, const QString& text) override { shown.push_back({Shown::Info, text}); }
    // With no queued answer the reply is no, so a question a test did not expect takes the
    // negative branch and still shows up in the record.
    bool Question(QWidget*, const QString& text) override {
        shown.push_back({Shown::Question, text});
        return Next(answers, false);
    }
    // The parent and the title are ignored and the filter is recorded. An empty queue, or a queued
    // empty string, acts as a cancelled dialog.
    QString OpenFile(QWidget*, const QString&, const QString& filter) override {
        shown.push_back({Shown::OpenFile, filter});
        return Next(files, QString());
    }
    // There is no queue for saving: the call is recorded and then answered as cancelled, so no
    // test here gets as far as writing an export.
    QString SaveFile(QWidget*, const QString&, const QString& filter, const QString&) override {
        shown.push_back({Shown::SaveFile, filter});
        return {};
    }
    QString Folder(QWidget*, const QString& title) override {
        shown.push_back({Shown::Folder, title});
        return Next(folders, QString());
    }
    // Finds the queued caption among the menu's actions and triggers that action before returning,
    // so its slots have already run when the caller receives it. Returns null when nothing
    // matches, as a dismissed popup does.
    QAction* PopUp(QMenu* menu, const QPoint&) override {
        shown.push_back({Shown::Popup, menu->objectName()});
        const QString choice = Next(popupChoices, QString());
        for (QAction* action : menu->actions()) {
            // Separators are skipped because their text is empty and would otherwise match the
            // empty choice that stands for closing the popup.
            if (!action->isSeparator() && action->text() == choice) {
                action->trigger();
                return action;
            }
        }
        return nullptr;
    }
    void Beep() override { shown.push_back({Shown::Beep, {}}); }
    void OpenUrl(const QString& url) override { shown.push_back({Shown::Url, url}); }

    // Hands over the record and leaves an empty one, so the next check sees just what was shown
    // after this call.
    std::vector<Shown> Take() { return std::exchange(shown, {}); }

  private:
    template <class T>
    static T Next(std::deque<T>& queue, T fallback) {
        // Answers are used up first in, first out. Those left over stay queued and would answer a
        // later dialog of the same kind, so a test should queue as many as it needs.
        if (queue.empty()) return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// Lets a test hold the file loop: a file whose position in the list is n (0-based) waits until
// n < allowance. By position, not by call order: workers may reach their files in any order.
struct Gate {
    // Guards both counters below; a waiter on cv must hold it while it reads allowance.
    std::mutex mutex;
    std::condition_variable cv;
    // 0 holds each file. With 5, positions 0 to 4 pass and position 5 waits. The office start
    // waits on the same field, for any value above 0.
    int allowance = 0;
    // Raised on arrival, before the wait, so files that are being held are counted as well.
    int calls = 0;

    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // The new allowance is larger than any list position used here, so nothing waits afterwards.
    // All waiters are woken because several workers may be held at once, each with its own
    // position to compare.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        allowance = 1 << 30;
        cv.notify_all();
    }
};

// Shared by the test and the backend that the window owns. Shared ownership lets the test read the
// record after the window, and the backend with it, is gone.
struct AutomationLog {
    std::shared_ptr<Gate> startGate;  // when set, starting waits for it
    // Atomic because a test polls it without taking the mutex below, while the start may be
    // running on another thread.
    std::atomic<bool> starting{false};
    // A plain flag, so it has to be set before the window is opened and left alone afterwards.
    bool bindFails = false;
    // Guards opened, shownCells and quits, which the backend writes and the tests read; tests take
    // it before looking at them.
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
    bool StartApplication() override {
        // Raised before the wait, so a test can tell that the start has begun and is being held.
        log_->starting = true;
        if (log_->startGate) {
            // Waits on the gate's own mutex, not the log's, so the rest of the log stays readable
            // while the start is held.
            std::unique_lock<std::mutex> lock(log_->startGate->mutex);
            log_->startGate->cv.wait(lock, [&] { return log_->startGate->allowance > 0; });
        }
        return inner_.StartApplication();
    }
    bool IsApplicationStarted() override { return inner_.IsApplicationStarted(); }
    // With bindFails set the fake office is not asked at all, so the failure does not depend on
    // the workbooks it holds.
    bool BindWorkbook() override { return !log_->bindFails && inner_.BindWorkbook(); }
    bool OpenWorkbook(const std::string& path) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        // Recorded before the attempt, so a workbook that fails to open is in the list too.
        log_->opened.push_back(path);
        return inner_.OpenWorkbook(path);
    }
    int SheetCount() override { return inner_.SheetCount(); }
    void SelectSheet(int n) override { inner_.SelectSheet(n); }
    std::string SheetName() override { return inner_.SheetName(); }
    UsedRange ReadUsedRange() override { return inner_.ReadUsedRange(); }
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_.CellText(column, row);
    }
    void CloseWorkbook() override { inner_.CloseWorkbook(); }
    // Records the sheet number and range and reports success without looking at the fake
    // workbooks, so a test may use a sheet number they do not have.
    bool ShowCell(int sheet, const std::string& range) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->shownCells.emplace_back(sheet, range);
        return true;
    }
    void QuitApplication() override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        // A counter rather than a flag: quitting twice would show as 2 and fail the tests that
        // expect exactly one.
        ++log_->quits;
        inner_.QuitApplication();
    }

  private:
    FakeAutomation inner_;
    std::shared_ptr<AutomationLog> log_;
};

// A table source that holds files at the gate before their sheets are listed. The factory may
// build several of these for one run; they share the gate but each has its own inner table and
// position map.
class GatedTable final : public TableQueryBackend {
  public:
    GatedTable(const FakeWorkbooks& books, std::shared_ptr<Gate> gate)
        : inner_(books), gate_(std::move(gate)) {
        // Positions come from the sorted order of the paths, so the test has to add its files to
        // the list in that same order or the gate would hold the wrong ones.
        int n = 0;
        for (const auto& [path, sheets] : books)
            position_[path] = n++;  // the map is sorted as the list
    }
    bool ListSheets(const std::string& path, std::vector<std::string>& names) override {
        {
            // The lock lives in its own block so that it is released before the sheets are read.
            // Held any longer, it would make the workers read one after another and keep Calls
            // waiting.
            std::unique_lock<std::mutex> lock(gate_->mutex);
            ++gate_->calls;
            const int n = position_[path];
            // The condition is checked under the lock, so an Open that comes just before the wait
            // is not missed.
            gate_->cv.wait(lock, [&] { return n < gate_->allowance; });
        }
        return inner_.ListSheets(path, names);
    }
    SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) override {
        return inner_.RunSheetQuery(index, sink);
    }
    void CloseQuery() override { inner_.CloseQuery(); }

  private:
    FakeTable inner_;
    std::shared_ptr<Gate> gate_;
    std::map<std::string, int> position_;
};

// Binary mode keeps CR LF as it stands in the file. A file that cannot be opened gives an empty
// string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytesTo(const std::string& path, const std::string& bytes) {
    // Lets callers name files in folders that do not exist yet, such as data/sub/deeper/z.xls.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the window reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<QString> Captions(const QMenu* menu) {
    std::vector<QString> out;
    for (QAction* action : menu->actions())
        out.push_back(action->isSeparator() ? "-" : action->text());
    return out;
}

std::vector<QString> Headers(const QTreeView* view) {
    std::vector<QString> out;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        out.push_back(view->model()->headerData(c, Qt::Horizontal).toString());
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

// Fields are taken in the order of the result list's columns, so an expected row in a test reads
// like a line on the screen.
Rows ResultTexts(MainWindow& w) {
    Rows out;
    for (const auto& r : w.Results().Results().Rows())
        out.push_back(
            {r.index, r.fileName, r.filePath, r.sheetRef, r.cellRef, r.matchedText, r.contentText});
    return out;
}

// Joins the number and the path as the view's model gives them, for example "2 /d/2.xlsx", so one
// comparison checks the order and the numbering together.
std::vector<QString> FileTexts(MainWindow& w) {
    std::vector<QString> out;
    auto* model = w.FileView()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out.push_back(model->index(r, 0).data().toString() + " " +
                      model->index(r, 1).data().toString());
    return out;
}

// GoogleTest builds a new fixture for each test, so files, queues and logs do not carry over. A
// test first prepares books_, table_, log_ and the settings file, then calls Open, which hands
// them to the window.
class GuiTest : public ::testing::Test {
  protected:
    MainWindow& Open(bool canStart = true) {
        ShellConfig config;
        config.dialogs = dialogs_;
        config.settingsPath = SettingsPath();
        // Two workers. The stop test counts on this: 5 files let through plus 2 held makes 7
        // calls.
        config.searchJobs = 2;
        // Set by the stop test alone; the others leave it default-constructed.
        config.tableBackend = table_;
        if (noOffice_) {
            // An office factory that yields no backend at all, as opposed to one whose backend
            // fails to start.
            config.automation = [] { return std::unique_ptr<AutomationBackend>(); };
        } else {
            // The workbooks are copied into the factory, so changes to books_ after Open do not
            // reach the window. The log is copied as a shared pointer and stays common to both
            // sides.
            config.automation = [books = books_, canStart,
                                 log = log_]() -> std::unique_ptr<AutomationBackend> {
                return std::make_unique<RecordingAutomation>(books, canStart, log);
            };
        }
        window_ = std::make_unique<MainWindow>(std::move(config));
        window_->show();
        // Startup finishes while events are handled. Without this wait its error messages could
        // turn up in a later Take and break an unrelated check.
        WaitUntil([&] { return window_->StartupDone(); });
        // No delay before the stop window appears, so the stop test does not have to sit one out.
        window_->Driver().SetStopWindowDelay(0);
        return *window_;
    }

    // Destroys the window, so that the next Open in the same test starts from the settings file
    // again.
    void Close() { window_.reset(); }

    std::string SettingsPath() const { return dir_ + "/boot.ini"; }
    // Tests write their settings as UTF-8 literals; the file itself is GB18030, hence the
    // conversion here and the reverse one in Settings.
    void WriteSettings(const std::string& utf8) {
        WriteBytesTo(SettingsPath(), Utf8ToGb18030(utf8));
    }
    std::string Settings() const { return Gb18030ToUtf8(ReadBytes(SettingsPath())); }

    // The default content is no spreadsheet. It is enough where a test cares only that a path
    // exists.
    std::string File(const std::string& name, const std::string& bytes = "x") {
        std::string path = dir_ + "/" + name;
        WriteBytesTo(path, bytes);
        return path;
    }

    // Finds the menu by object name and the item by its exact caption. Either one missing gives
    // null, which the tests use unchecked, so a changed caption must be changed in the tests as
    // well.
    QAction* Item(const char* menu, const char* caption) {
        QMenu* m = window_->findChild<QMenu*>(QString::fromUtf8(menu));
        if (!m) return nullptr;
        for (QAction* a : m->actions())
            if (a->text() == QString::fromUtf8(caption)) return a;
        return nullptr;
    }

    // Callers check the results on the very next line, so the click must not return before the run
    // is over. The stop test depends on this too when it hooks into the run from a slot.
    void Search(const QString& text) {
        window_->SetSearchText(text);
        window_->SearchButton()->click();
    }

    std::string dir_ = testing::MakeTempDir();
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<AutomationLog> log_ = std::make_shared<AutomationLog>();
    FakeWorkbooks books_;
    TableBackendFactory table_;
    bool noOffice_ = false;
    // Declared last and so destroyed first, while the dialogs, the log and the folder name are
    // still there.
    std::unique_ptr<MainWindow> window_;
};

// Each option is written out because a missing key counts as switched on. Here just ignoring case
// is on, and mode 2 selects the smart search, which reads the files without the office.
const std::string kPlainOptions =
    "[设置]\r\n单一搜索=0\r\n完全匹配=0\r\n不区分大小写=1\r\n整行输出=0\r\n模式=2\r\n";

// ---------------------------------------------------------------------------------------------
// Layout, menus, toolbar

TEST_F(GuiTest, WindowShowsItsCaptionsControlsAndMenus) {
    MainWindow& w = Open();
    EXPECT_EQ(w.windowTitle(), "Tavolix");
    EXPECT_EQ(w.size(), QSize(776, 570));

    auto* toolbar = w.findChild<QToolBar*>("工具条1");
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    const std::vector<QString> toolCaptions = {"清空记录", "导入搜索内容", "输出未找到",
                                               "导出搜索结果", "表格批量转TXT"};
    // An assertion, not an expectation: the loop below indexes both lists up to 4.
    ASSERT_EQ(toolbar->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        QAction* action = toolbar->actions()[i];
        EXPECT_EQ(action->text(), toolCaptions[static_cast<std::size_t>(i)]);
        EXPECT_FALSE(action->icon().isNull());
        // The first four buttons repeat their caption as tooltip; the fifth, index 4, has none.
        EXPECT_EQ(toolbar->widgetForAction(action)->toolTip(), i < 4 ? action->text() : QString());
    }

    std::vector<QString> titles;
    for (QAction* a : w.menuBar()->actions()) titles.push_back(a->text());
    EXPECT_EQ(titles, (std::vector<QString>{"打开", "选项", "高级", "关于", "服务支持"}));
    // Pairs of object name and captions, with "-" for a separator as Captions writes it. The last
    // four menus are popups.
    const std::pair<const char*, std::vector<QString>> menus[] = {
        {"打开", {"添加文件", "添加文件夹", "-", "打开记录", "保存记录", "-", "关闭"}},
        {"选项", {"单一搜索", "完全匹配", "不区分大小写", "-", "整行输出"}},
        {"高级", {"按条件搜索"}},
        {"关于", {"帮助", "信息"}},
        {"服务支持", {"教程专区", "官网主页", "淘宝店", "-", "联系我们"}},
        {"编辑框右键菜单", {"添加隔符", "-", "清空"}},
        {"超级框", {"添加", "移除", "全部移除", "-", "全选"}},
        {"搜索模式", {"智能搜索", "普通搜索"}},
        {"右键菜单", {"复制整条记录", "复制内容信息"}},
    };
    for (const auto& [name, items] : menus) {
        auto* menu = w.findChild<QMenu*>(QString::fromUtf8(name));
        ASSERT_TRUE(menu) << name;
        EXPECT_EQ(Captions(menu), items) << name;
    }
    // The popups are not in the menu bar.
    for (const char* popup : {"编辑框右键菜单", "超级框", "搜索模式", "右键菜单"})
        EXPECT_FALSE(w.menuBar()->actions().contains(
            w.findChild<QMenu*>(QString::fromUtf8(popup))->menuAction()));

    for (const char* name :
         {"图片框1", "图形按钮3", "编辑框1", "图形按钮1", "超级列表框2", "超级列表框1", "超级按钮1",
          "超级按钮2", "超级按钮3", "超级按钮4", "状态条1"})
        EXPECT_TRUE(w.findChild<QWidget*>(QString::fromUtf8(name))) << name;
    EXPECT_EQ(Headers(w.FileView()), (std::vector<QString>{"序号", "文件"}));
    EXPECT_EQ(Headers(w.ResultView()),
              (std::vector<QString>{"序号", "文件名称", "文件地址", "工作簿序号",
                                    "存在单元格(供参考)", "存在内容", "内容信息"}));
    EXPECT_EQ(w.FileView()->columnWidth(0), 50);
    EXPECT_EQ(w.FileView()->columnWidth(1), 180);
    EXPECT_EQ(w.ResultView()->columnWidth(6), 90);
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_EQ(w.findChild<QLabel*>("statusPart0")->width(), 88);
    EXPECT_EQ(w.SearchEdit()->height(), 20);
    EXPECT_EQ(w.SearchStrip()->height(), 24);
    // Nothing was reported at startup with a working office.
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(GuiTest, ResizingWidensTheResultListAndSearchBoxOnly) {
    MainWindow& w = Open();
    // The layout has to be finished before sizes are taken, or the differences below would be
    // measured from provisional values.
    Settle();
    auto* button1 = w.findChild<QToolButton*>("超级按钮1");
    auto* button4 = w.findChild<QToolButton*>("超级按钮4");
    const QRect fileBefore = w.FileView()->geometry();
    const int resultWidth = w.ResultView()->width(), resultHeight = w.ResultView()->height();
    const int boxWidth = w.SearchEdit()->width();
    // Mapped to window coordinates, so the values compare directly with other widgets whatever
    // parent holds the button.
    const int buttonTop = button1->mapTo(&w, QPoint()).y();
    const int buttonLeft = button1->mapTo(&w, QPoint()).x();
    EXPECT_GE(buttonTop, w.FileView()->mapTo(&w, QPoint(0, w.FileView()->height())).y());
    EXPECT_LE(button4->mapTo(&w, QPoint(button4->width(), 0)).x(), fileBefore.width());

    // The window grows from 776x570 to 1000x800, that is by 224 across and 230 down. Those two
    // numbers are what the lists and the search box are expected to gain.
    w.resize(1000, 800);
    Settle();
    EXPECT_EQ(w.FileView()->width(), fileBefore.width());
    EXPECT_EQ(w.FileView()->height(), fileBefore.height() + 230);
    EXPECT_EQ(w.ResultView()->width(), resultWidth + 224);
    EXPECT_EQ(w.ResultView()->height(), resultHeight + 230);
    EXPECT_EQ(w.SearchEdit()->width(), boxWidth + 224);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).y(), buttonTop + 230);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).x(), buttonLeft);
    EXPECT_EQ(w.SearchButton()->mapTo(&w, QPoint()).x(),
              w.SearchEdit()->mapTo(&w, QPoint(w.SearchEdit()->width(), 0)).x() + 2);
    // A long text in the status bar does not widen the window.
    w.SetStatus(1, QString(3000, QLatin1Char('x')));
    Settle();
    EXPECT_EQ(w.width(), 1000);
}

TEST_F(GuiTest, AboutHelpContactAndWebItems) {
    Open();
    // The trigger order fixes the indices used below: 0 help, 1 information, 2 to 4 the web pages,
    // 5 contact.
    for (const char* item : {"帮助", "信息"}) Item("关于", item)->trigger();
    for (const char* item : {"教程专区", "官网主页", "淘宝店", "联系我们"})
        Item("服务支持", item)->trigger();
    auto shown = dialogs_->Take();
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].kind, Shown::Info);
    EXPECT_FALSE(shown[0].text.isEmpty());
    EXPECT_EQ(shown[1].kind, Shown::Info);
    const QStringList about = shown[1].text.split('\n');
    ASSERT_EQ(about.size(), 3);
    EXPECT_EQ(about[0], "软件版本：Tavolix V3.0.0");
    EXPECT_TRUE(about[1].startsWith("作者："));
    EXPECT_TRUE(about[2].startsWith("网站："));
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].kind, Shown::Url);
        EXPECT_TRUE(shown[static_cast<std::size_t>(i)].text.startsWith("http"));
    }
    EXPECT_EQ(shown[5].kind, Shown::Info);
    const QStringList contact = shown[5].text.split('\n');
    ASSERT_EQ(contact.size(), 2);
    EXPECT_TRUE(contact[0].startsWith("邮箱："));
}

TEST_F(GuiTest, StartupWithoutAnOfficeReportsOnceAndTheWindowStaysUsable) {
    // Two ways to have no office: first a backend whose start fails, then a factory that returns
    // no backend. Both must look the same to the user.
    for (bool nullFactory : {false, true}) {
        noOffice_ = nullFactory;
        MainWindow& w = Open(/*canStart=*/false);
        EXPECT_EQ(dialogs_->Take(),
                  (std::vector<Shown>{
                      {Shown::Error, "你的计算机上可能没有安装EXCEL程序,程序无法正常工作"}}));
        EXPECT_TRUE(w.isEnabled());
        dialogs_->files = {"/data/a.xls"};
        w.AddFile();
        EXPECT_EQ(w.Files().rowCount(), 1);
        // Drops the record of the open dialog, so that the next comparison holds just what the
        // search reports.
        dialogs_->Take();
        // The search tries the office again and refuses to run without one.
        Search("abc");
        EXPECT_EQ(dialogs_->Take(),
                  (std::vector<Shown>{
                      {Shown::Error,
                       "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件"}}));
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.Results().rowCount(), 0);
        Close();
    }
}

TEST_F(GuiTest, AWorkbookObjectThatCannotBeBoundIsReported) {
    // Set before Open, because binding happens during startup.
    log_->bindFails = true;
    MainWindow& w = Open();
    EXPECT_EQ(dialogs_->Take(),
              (std::vector<Shown>{{Shown::Error, "EXCEL程序出错,程序无法正常工作"}}));
    EXPECT_TRUE(w.isEnabled());
}

TEST_F(GuiTest, ClosingTheWindowQuitsTheOffice) {
    MainWindow& w = Open();
    // The office must have been quit by the time the trigger returns, since the count is read
    // without processing further events.
    Item("打开", "关闭")->trigger();
    EXPECT_FALSE(w.isVisible());
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

TEST_F(GuiTest, ClosingWhileTheOfficeStartsStillQuitsIt) {
    // The window is built by hand here because Open waits for the end of startup, which cannot
    // come while this gate is shut.
    log_->startGate = std::make_shared<Gate>();
    ShellConfig config;
    config.dialogs = dialogs_;
    config.settingsPath = SettingsPath();
    config.automation = [books = books_, log = log_]() -> std::unique_ptr<AutomationBackend> {
        return std::make_unique<RecordingAutomation>(books, true, log);
    };
    auto window = std::make_unique<MainWindow>(std::move(config));
    window->show();
    // Closing any earlier could come before the start has begun, and the test would then check a
    // different case.
    WaitUntil([&] { return log_->starting.load(); });
    // The close below blocks this thread, so the gate has to be opened from another one. The pause
    // makes it likely that the close is already waiting; the result is the same if it is not.
    std::thread opener([gate = log_->startGate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->Open();
    });
    window->close();  // waits for the start, then quits
    opener.join();
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(GuiTest, StoredSettingsAreAppliedByTheirReadRules) {
    struct Case {
        const char* file;  // UTF-8 content of boot.ini; null: no file
        bool wholeRow;
        bool smart;
    };
    // The table shows the rules: whole-row output is off just for "0", so "yes", an empty value
    // and a missing key are on. The mode is smart just for "2", so "smart" gives normal search.
    // Keys in another section do not count.
    const Case cases[] = {
        {nullptr, true, false},
        {"[设置]\r\n整行输出=yes\r\n模式=1\r\n", true, false},
        {"[设置]\r\n整行输出=1\r\n模式=0\r\n", true, false},
        {"[设置]\r\n整行输出=\r\n模式=smart\r\n", true, false},
        {"[设置]\r\n整行输出=0\r\n模式=2\r\n", false, true},
        {"[其他]\r\n整行输出=0\r\n模式=2\r\n", true, false},
    };
    for (const auto& c : cases) {
        // Removes the previous case's file, so the first case really has none. Removing a file
        // that is not there is no error.
        std::filesystem::remove(SettingsPath());
        if (c.file) WriteSettings(c.file);
        MainWindow& w = Open();
        const std::string label = c.file ? c.file : "(none)";
        // None of the cases names these three options, so they must come out on each time.
        for (const char* item : {"单一搜索", "完全匹配", "不区分大小写"})
            EXPECT_TRUE(Item("选项", item)->isChecked()) << label << item;
        EXPECT_EQ(Item("选项", "整行输出")->isChecked(), c.wholeRow) << label;
        EXPECT_EQ(Item("搜索模式", "智能搜索")->isChecked(), c.smart) << label;
        EXPECT_EQ(Item("搜索模式", "普通搜索")->isChecked(), !c.smart) << label;
        // Icons have no equality operator; copies of one icon share a cache key, which makes this
        // the way to tell which one is shown.
        EXPECT_EQ(w.ModeButton()->icon().cacheKey(), w.ModeIcon(c.smart).cacheKey()) << label;
        EXPECT_TRUE(w.IgnoreCaseFlag());
        Close();
    }
}

TEST_F(GuiTest, EachToggleWritesItsOwnKeyAndKeepsTheRestOfTheFile) {
    // A comment, an unknown key and a second section with a key of the same name: a rewrite must
    // leave each of them in place.
    WriteSettings("; mine\r\n[设置]\r\nfoo=bar\r\n\r\n[其他]\r\n模式=9\r\n");
    MainWindow& w = Open();
    Item("选项", "不区分大小写")->trigger();
    EXPECT_FALSE(Item("选项", "不区分大小写")->isChecked());
    EXPECT_FALSE(w.IgnoreCaseFlag());
    // The new key goes after the section's last entry and before the blank line, not at the end of
    // the file. The 模式=9 of the other section is untouched.
    EXPECT_EQ(Settings(),
              "; mine\r\n[设置]\r\nfoo=bar\r\n不区分大小写=0\r\n\r\n[其他]\r\n模式=9\r\n");
    // The key exists by now, so this toggle changes its value in place from 0 to 1 instead of
    // adding a second line.
    Item("选项", "不区分大小写")->trigger();
    EXPECT_TRUE(w.IgnoreCaseFlag());
    Item("选项", "整行输出")->trigger();  // checked (no key) -> unchecked
    Item("选项", "单一搜索")->trigger();
    EXPECT_EQ(Settings(),
              "; mine\r\n[设置]\r\nfoo=bar\r\n不区分大小写=1\r\n整行输出=0\r\n单一搜索=0\r\n\r\n"
              "[其他]\r\n模式=9\r\n");
    // The file is GB18030 with CR LF.
    EXPECT_NE(ReadBytes(SettingsPath()).find(Utf8ToGb18030("[设置]\r\n")), std::string::npos);
    EXPECT_TRUE(dialogs_->Take().empty());
    // Opening again shows that the stored values are read back, and that 完全匹配, never written, is
    // still on.
    Close();

    Open();
    EXPECT_TRUE(Item("选项", "不区分大小写")->isChecked());
    EXPECT_FALSE(Item("选项", "整行输出")->isChecked());
    EXPECT_FALSE(Item("选项", "单一搜索")->isChecked());
    EXPECT_TRUE(Item("选项", "完全匹配")->isChecked());
}

TEST_F(GuiTest, ChoosingTheModeStoresItAndWarnsForNormalSearchEveryTime) {
    MainWindow& w = Open();
    // The queued caption is triggered inside the click, so the mode, the icon and the file have
    // changed when the click returns.
    dialogs_->popupChoices = {"智能搜索"};
    w.ModeButton()->click();
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Popup, "搜索模式"}}));
    EXPECT_TRUE(Item("搜索模式", "智能搜索")->isChecked());
    EXPECT_FALSE(Item("搜索模式", "普通搜索")->isChecked());
    EXPECT_EQ(w.ModeButton()->icon().cacheKey(), w.ModeIcon(true).cacheKey());
    // There was no file before: the first write creates it with the section and this one key.
    EXPECT_EQ(Settings(), "[设置]\r\n模式=2\r\n");
    EXPECT_EQ(w.CurrentOptions().mode, SearchMode::Smart);

    const Shown warning{Shown::Info, "普通搜索如果在excel文档中有#VALUE!等错误会导致软件崩溃！"};
    // The second pass picks the mode that is already chosen. The warning must appear again, and
    // the stored value must stay 1.
    for (int i = 0; i < 2; ++i) {
        Item("搜索模式", "普通搜索")->trigger();
        EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{warning}));
        EXPECT_TRUE(Item("搜索模式", "普通搜索")->isChecked());
        EXPECT_FALSE(Item("搜索模式", "智能搜索")->isChecked());
        EXPECT_EQ(w.ModeButton()->icon().cacheKey(), w.ModeIcon(false).cacheKey());
        EXPECT_EQ(Settings(), "[设置]\r\n模式=1\r\n");
    }
    Item("搜索模式", "智能搜索")->trigger();  // again: the same steps, no message
    Item("搜索模式", "智能搜索")->trigger();
    EXPECT_TRUE(Item("搜索模式", "智能搜索")->isChecked());
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST(SettingsFileTest, LivesBesideTheProgramOrInTheUserConfigurationFolder) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(DefaultSettingsPath(), folder + "/boot.ini");
    EXPECT_EQ(SettingsFile().Path(), DefaultSettingsPath());

    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME"), savedHome = qgetenv("HOME");
    const std::string config = testing::MakeTempDir() + "/config";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    // The second argument decides: true puts the file beside the program, false puts it under
    // XDG_CONFIG_HOME or, when that is unset, under .config in HOME.
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", true), "/opt/tavolix/boot.ini");
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", false), config + "/tavolix/boot.ini");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", false), "/home/someone/.config/tavolix/boot.ini");
    qputenv("XDG_CONFIG_HOME", savedXdg);
    qputenv("HOME", savedHome);

    // The folder is made on the first write.
    SettingsFile file(config + "/tavolix/boot.ini");
    EXPECT_TRUE(file.Write(kKeyMode, "2"));
    EXPECT_TRUE(file.ReadSmartMode());
    // Read returns the raw text, empty for a missing key; ReadOption applies the option rule to
    // the same gap and answers true.
    EXPECT_EQ(file.Read(kKeyWholeRow), "");
    EXPECT_TRUE(file.ReadOption(kKeyWholeRow));
}

// ---------------------------------------------------------------------------------------------
// Search box

TEST_F(GuiTest, SearchBoxOpensOverTheListsWhileFocused) {
    MainWindow& w = Open();
    w.activateWindow();
    // Focus changes take effect only in the active window, so without activation the box would not
    // open and the checks below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.SearchEdit()->setFocus();
    Settle();
    EXPECT_EQ(w.SearchEdit()->height(), 200);
    EXPECT_EQ(w.SearchStrip()->height(), 205);
    // Over the lists, not pushing them down.
    const QRect strip(w.SearchStrip()->mapTo(&w, QPoint()), w.SearchStrip()->size());
    const QRect files(w.FileView()->mapTo(&w, QPoint()), w.FileView()->size());
    EXPECT_TRUE(strip.intersects(files));
    // Moving the focus to the list is what closes the box again.
    w.FileView()->setFocus();
    Settle();
    EXPECT_EQ(w.SearchEdit()->height(), 20);
    EXPECT_EQ(w.SearchStrip()->height(), 24);
    // Compared with the position taken while the box was open: the list has not moved between the
    // two states.
    EXPECT_EQ(w.FileView()->mapTo(&w, QPoint()), files.topLeft());
}

TEST_F(GuiTest, EnterSearchesShiftOrCtrlEnterBreaksTheLineCtrlDAddsASeparator) {
    MainWindow& w = Open();
    SearchBox* box = w.SearchEdit();
    // Enter alone starts the search: an empty box is refused.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));
    // The keypad key has its own key code and modifier, so it has to be accepted separately from
    // Return.
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));

    QTest::keyClicks(box, "ab");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(box, "c");
    // An empty record shows that neither modified Enter started a search, which would have
    // reported the missing files.
    EXPECT_TRUE(dialogs_->Take().empty());
    EXPECT_EQ(w.SearchText(), "ab\n\nc");

    // Ctrl+D puts the separator at the very end, wherever the cursor is.
    box->moveCursor(QTextCursor::Start);
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);
    // Adding Shift makes it a different shortcut, so the text does not grow.
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);

    // Typed text is kept as it is, no-break spaces included.
    w.SetSearchText(QString::fromUtf8("\u00a0x ") + S + "\ty");
    // QTextDocument's toPlainText turns no-break spaces into plain ones, so text read that way
    // would fail here.
    EXPECT_EQ(w.SearchText(), QString::fromUtf8("\u00a0x ") + S + "\ty");

    // Enter with text but no files.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(dialogs_->Take(),
              (std::vector<Shown>{{Shown::Error, "要搜索的文件不能留空,请添加后再试"}}));
}

TEST_F(GuiTest, SearchBoxPopupAddsASeparatorAndClears) {
    MainWindow& w = Open();
    // Sent to the viewport because that is the child under the mouse in a scrolling widget.
    // sendEvent is synchronous, so one event object can serve three times.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            w.SearchEdit()->mapToGlobal(QPoint(5, 5)));
    dialogs_->popupChoices = {"添加隔符"};
    QApplication::sendEvent(w.SearchEdit()->viewport(), &event);
    EXPECT_EQ(w.SearchText(), S);
    dialogs_->popupChoices = {"添加隔符"};
    QApplication::sendEvent(w.SearchEdit()->viewport(), &event);
    EXPECT_EQ(w.SearchText(), S + S);
    dialogs_->popupChoices = {"清空"};
    QApplication::sendEvent(w.SearchEdit()->viewport(), &event);
    EXPECT_EQ(w.SearchText(), "");
    EXPECT_EQ(dialogs_->Take(), std::vector<Shown>(3, Shown{Shown::Popup, "编辑框右键菜单"}));
    w.AppendToSearchText("a" + S);
    w.AppendToSearchText("b" + S);
    EXPECT_EQ(w.SearchText(), "a" + S + "b" + S);
}

// ---------------------------------------------------------------------------------------------
// File list

TEST_F(GuiTest, AddedFilesAreNumberedAndRenumberedAfterRemoval) {
    MainWindow& w = Open();
    // The empty string is a cancelled dialog and adds nothing. The repeated path is kept as a
    // second entry, and the .txt file is accepted although the filter does not offer it, so five
    // calls give four rows.
    dialogs_->files = {"/d/1.xls", "", "/d/2.xlsx", "/d/3.txt", "/d/1.xls"};
    for (int i = 0; i < 5; ++i) w.AddFile();
    EXPECT_EQ(FileTexts(w),
              (std::vector<QString>{"1 /d/1.xls", "2 /d/2.xlsx", "3 /d/3.txt", "4 /d/1.xls"}));
    EXPECT_EQ(dialogs_->Take()[0],
              (Shown{Shown::OpenFile, "Excel文件(*.xls;*.xlsx;*.et)|*.xls;*.xlsx;*.et"}));

    // Rows 1 and 2 counted from zero are the entries numbered 2 and 3. The two that remain are
    // renumbered 1 and 2.
    auto* selection = w.FileView()->selectionModel();
    selection->select(w.FileView()->model()->index(1, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(w.FileView()->model()->index(2, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.findChild<QToolButton*>("超级按钮3")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    w.RemoveSelectedFiles();  // nothing selected: nothing changes
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    selection->select(w.FileView()->model()->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(w.FileView(), Qt::Key_Delete);
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls"}));
    dialogs_->files = {"/d/1.xls"};
    w.AddFile();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    dialogs_->files = {"/d/new.et"};
    w.findChild<QToolButton*>("超级按钮1")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls", "3 /d/new.et"}));
    w.findChild<QToolButton*>("超级按钮4")->click();
    EXPECT_EQ(w.Files().rowCount(), 0);
    // Clearing an empty list must be harmless.
    w.RemoveAllFiles();
    EXPECT_EQ(w.Files().rowCount(), 0);
}

TEST_F(GuiTest, FileListPopupAddsSelectsAndRemoves) {
    MainWindow& w = Open();
    // Queues the choice, then raises the view's signal as a right click would; the chosen action
    // has run by the time the lambda returns.
    auto popup = [&](const char* choice) {
        dialogs_->popupChoices = {QString::fromUtf8(choice)};
        emit w.FileView()->customContextMenuRequested(QPoint(3, 3));
    };
    dialogs_->files = {"/d/a.xls"};
    popup("添加");
    dialogs_->files = {"/d/b.xls"};
    popup("添加");
    popup("全选");
    EXPECT_EQ(w.FileView()->selectionModel()->selectedRows().size(), 2);
    popup("移除");
    EXPECT_EQ(w.Files().rowCount(), 0);
    dialogs_->files = {"/d/c.xls"};
    popup("添加");
    popup("全部移除");
    EXPECT_EQ(w.Files().rowCount(), 0);
    popup("");  // dismissed
    // Counted instead of compared, because the file dialogs are in the same record. The calls
    // above make seven popups, the dismissed one included.
    int popups = 0;
    for (const auto& s : dialogs_->Take()) popups += s == Shown{Shown::Popup, "超级框"};
    EXPECT_EQ(popups, 7);
}

TEST_F(GuiTest, AddFolderThisFolderOnlyOrTheWholeTree) {
    MainWindow& w = Open();
    const std::string folder = dir_ + "/data";
    // Covers the three accepted endings, an upper-case ending, a foreign type and two levels of
    // subfolders. Neither a.XLS nor d.txt is expected in the list.
    for (const char* name : {"c.et", "b.xlsx", "a.xls", "a.XLS", "d.txt", "sub/y.xlsx",
                             "sub/deeper/z.xls", "sub2/w.et"})
        File(std::string("data/") + name);
    const std::string sep = "/";
    const QString f = QString::fromStdString(folder);

    dialogs_->folders = {f + "/"};  // a trailing slash is dropped
    // Answering no limits the search to the folder itself, so nothing under sub or sub2 is listed.
    dialogs_->answers = {false};
    w.findChild<QToolButton*>("超级按钮2")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 " + f + "/a.xls", "2 " + f + "/b.xlsx",
                                                  "3 " + f + "/c.et"}));
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"},
                                                    {Shown::Beep, {}},
                                                    {Shown::Question, "是否进行全目录搜索"}}));
    EXPECT_EQ(w.StatusText(0), "就绪");

    w.RemoveAllFiles();
    dialogs_->folders = {f};
    dialogs_->answers = {true};
    Item("打开", "添加文件夹")->trigger();
    // A folder's own files come first in sorted order, then its subfolders, each followed by its
    // own: sub, sub/deeper, sub2.
    EXPECT_EQ(FileTexts(w),
              (std::vector<QString>{"1 " + f + "/a.xls", "2 " + f + "/b.xlsx", "3 " + f + "/c.et",
                                    "4 " + f + "/sub/y.xlsx", "5 " + f + "/sub/deeper/z.xls",
                                    "6 " + f + "/sub2/w.et"}));
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");

    dialogs_->Take();
    w.AddFolder();  // cancelled browser: nothing, no question
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"}}));
    EXPECT_EQ(w.Files().rowCount(), 6);
}

TEST_F(GuiTest, DroppedSpreadsheetsAreAddedAndOtherPathsSkipped) {
    MainWindow& w = Open();
    const std::string folder = dir_ + "/folder";
    std::filesystem::create_directories(folder);
    const std::string et = File("b.et"), txt = File("a.txt"), upper = File("c.XLS");
    QMimeData mime;
    // A folder, a foreign type, a good file and an upper-case ending. Just b.et is expected in the
    // list.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder)),
                  QUrl::fromLocalFile(QString::fromStdString(txt)),
                  QUrl::fromLocalFile(QString::fromStdString(et)),
                  QUrl::fromLocalFile(QString::fromStdString(upper))});
    // Delivered straight to the window's handlers: without a real drag, Qt would route a drop
    // only to the current drag target.
    QObject* window = &w;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // QWidget makes event() protected, but it is public in QObject, hence the call through the
    // base pointer. The enter event comes first, as in a real drag.
    window->event(&enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    window->event(&drop);
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 " + QString::fromStdString(et)}));
}

// ---------------------------------------------------------------------------------------------
// Search

class SearchTest : public GuiTest {
  protected:
    void SetUp() override {
        // The number in <v> is an index into sharedStrings, so A1 is "apple pie", B2 is "Banana"
        // and C2 is "none". Row 2 has no A2, which matters for whole-row output.
        testing::XlsxSpec a;
        a.sharedStrings = {"apple pie", "Banana", "none"};
        a.sheets = {
            {"Data",
             R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"
             R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c r="C2" t="s"><v>2</v></c></row>)"}};
        testing::XlsxSpec b;
        b.sharedStrings = {"apple"};
        b.sheets = {{"Sheet1", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"}};
        a_ = File("a.xlsx", testing::BuildXlsx(a));
        b_ = File("b.xlsx", testing::BuildXlsx(b));
    }

    // Puts paths straight into the list, without a dialog and without checking that they exist.
    void AddFiles(std::vector<std::string> paths) { window_->Files().Append(std::move(paths)); }

    std::string a_, b_;
};

TEST_F(SearchTest, RowsOfARealSearchAccumulateAreRenumberedAndClearedOnlyOnRequest) {
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    AddFiles({a_, dir_ + "/missing.xlsx", b_});
    // "kiwi" occurs nowhere and missing.xlsx does not exist; neither leaves a row or a message.
    // The matched text is the term in lower case, while the content keeps the cell's own spelling.
    Search("Apple" + S + "banana" + S + "kiwi");
    const Rows first = {
        {"1", "a.xlsx", a_, "1 (Data)", "A1", "apple", "apple pie"},
        {"2", "a.xlsx", a_, "1 (Data)", "B2", "banana", "Banana"},
        {"3", "b.xlsx", b_, "1 (Sheet1)", "A1", "apple", "apple"},
    };
    EXPECT_EQ(ResultTexts(w), first);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_EQ(w.SearchEdit()->height(), 20);
    EXPECT_EQ(w.Driver().CurrentStopWindow(), nullptr);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<StopWindow*>(top));

    // Whole rows, case kept.
    Item("选项", "整行输出")->trigger();
    Item("选项", "不区分大小写")->trigger();
    Search("Banana");
    Rows all = first;
    // The whole row from column A: the empty A2 too.
    const std::string sep(1, TermSeparator);
    all.push_back({"4", "a.xlsx", a_, "1 (Data)", "B2", "Banana", sep + "Banana" + sep + "none"});
    EXPECT_EQ(ResultTexts(w), all);
    EXPECT_FALSE(w.IgnoreCaseFlag());

    w.findChild<QToolBar*>("工具条1")->actions()[0]->trigger();
    EXPECT_EQ(w.Results().rowCount(), 0);
    // Clearing an already empty list is allowed and shows nothing.
    w.ClearResults();
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

TEST_F(SearchTest, NormalModeReadsThroughTheOffice) {
    WriteSettings(
        "[设置]\r\n单一搜索=0\r\n完全匹配=1\r\n不区分大小写=0\r\n整行输出=0\r\n模式=1\r\n");
    // The fake office holds other content for the same path than the file on disk, so the hit in
    // sheet 2 proves where it was read. "ID7 " with its trailing space is no hit, since exact
    // matching is on.
    books_[a_] = {FakeSheet("One", {{"x"}}), FakeSheet("Two", {{"", "ID7"}, {"ID7 "}})};
    MainWindow& w = Open();
    AddFiles({a_, dir_ + "/nothing.xls"});
    Search("ID7");
    EXPECT_EQ(ResultTexts(w), (Rows{{"1", "a.xlsx", a_, "2 (Two)", "B1", "ID7", "ID7"}}));
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

TEST_F(SearchTest, SeparatorsOnlyMissingFilesAndNoModeEndNormally) {
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    AddFiles({dir_ + "/gone.xlsx", dir_ + "/gone.xls"});
    // Separators alone are not the empty text that gets refused: the run takes place with no terms
    // to find and ends with the usual message.
    Search(S + S);
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));

    AddFiles({a_});
    // setChecked does not emit triggered, so the handler that picks a mode does not run and
    // neither item stays checked. The next search finds nothing, although a.xlsx contains the
    // word.
    Item("搜索模式", "智能搜索")->setChecked(false);
    EXPECT_FALSE(w.CurrentOptions().hasMode);
    Search("apple");
    EXPECT_EQ(w.Results().rowCount(), 0);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
}

TEST_F(SearchTest, StopEndsTheRunAfterTheFilesInProgressWhileTheWindowAnswers) {
    WriteSettings(kPlainOptions);
    auto gate = std::make_shared<Gate>();
    // Positions 0 to 4 pass; the workers are then held at positions 5 and 6.
    gate->allowance = 5;
    FakeWorkbooks tables;
    std::vector<std::string> files;
    for (int i = 0; i < 500; ++i) {
        // Adding 1000 gives each name four digits, f1000 to f1499, so the sorted order equals the
        // numeric order that GatedTable counts by.
        files.push_back(File("many/f" + std::to_string(1000 + i) + ".xls"));
        tables[files.back()] = {FakeSheet("S", {{"hit " + std::to_string(i)}})};
    }
    // Each call makes a new table, but the gate is shared, so one count covers both workers.
    table_ = [tables, gate] { return std::make_unique<GatedTable>(tables, gate); };
    MainWindow& w = Open();
    AddFiles(files);
    w.SetSearchText("hit");

    bool stopped = false;
    // The slot runs inside the button click below and drives the whole stop from there, handling
    // events as it waits. It is disconnected after one call, so the second run is not stopped.
    QObject::connect(
        &w.Driver(), &SearchDriver::runStarted, &w,
        [&](StopWindow* stopWindow) {
            EXPECT_FALSE(w.isEnabled());
            // Five files pass, then both workers hold a file each.
            WaitUntil([&] { return w.Results().rowCount() == 5 && gate->Calls() == 7; });
            // Rows arrive in list order, although two workers read the files.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(w.Results().Row(i).contentText, "hit " + std::to_string(i));
            EXPECT_EQ(w.Results().Row(0).index, "");  // numbered at the end
            WaitUntil([&] { return stopWindow->isVisible(); });
            EXPECT_EQ(stopWindow->windowTitle(), "停止搜索");
            EXPECT_TRUE(stopWindow->isModal());
            EXPECT_EQ(w.StatusText(0), "正在搜索...");
            EXPECT_FALSE(w.StatusText(1).isEmpty());  // a file being read
            // Neither the main window nor the stop window closes during the run.
            w.close();
            EXPECT_TRUE(w.isVisible());
            // Closing the stop window is no stop.
            stopWindow->close();
            EXPECT_TRUE(stopWindow->isVisible());
            QPushButton* button = stopWindow->StopButton();
            EXPECT_EQ(button->text(), "停止");
            // The click is handled at once, so the stop is requested while both workers are still
            // held.
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(button->text(), "正在停止...");
            EXPECT_FALSE(button->isEnabled());
            stopped = true;
            // The gate is opened last. Opened before the stop, it would let the workers go on to
            // further files and the count of 7 would no longer hold.
            gate->Open();
        },
        Qt::SingleShotConnection);
    w.SearchButton()->click();
    ASSERT_TRUE(stopped);
    // The two files in progress finished; no further file was started.
    EXPECT_EQ(gate->Calls(), 7);
    ASSERT_EQ(w.Results().rowCount(), 7);
    // The five files that had passed and the two that were held make seven rows, numbered 1 to 7
    // now that the run is over.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(w.Results().Row(i).index, std::to_string(i + 1));
        EXPECT_EQ(w.Results().Row(i).contentText, "hit " + std::to_string(i));
    }
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && qobject_cast<StopWindow*>(top));

    // The next run starts afresh and scans every file.
    w.SearchButton()->click();
    // The gate's count and the result rows both carry on from the stopped run: 7 + 500 = 507. The
    // last row, index 506, belongs to file 499.
    EXPECT_EQ(gate->Calls(), 507);
    ASSERT_EQ(w.Results().rowCount(), 507);
    EXPECT_EQ(w.Results().Row(506).index, "507");
    EXPECT_EQ(w.Results().Row(506).contentText, "hit 499");
}

// Counts the times a window is shown.
class ShowCounter : public QObject {
  public:
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shows;
        // False passes the event on, so counting does not change how the window behaves.
        return false;
    }
};

TEST(StopWindowTest, AShortRunNeverShowsItAndAFailureReachesTheCaller) {
    StopFlag stop{false};
    ShowCounter counter;
    bool ran = false;
    // The delay is 600000 ms, ten minutes, so the work is long finished before the window would
    // appear. The callback installs the counter on the window to catch any showing.
    RunWithStopWindow(
        stop, [&] { ran = true; }, 600000,
        [&](StopWindow* window) { window->installEventFilter(&counter); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(counter.shows, 0);
    // An exception thrown by the work must come out of the call that started it, with its type
    // kept, and must not count as a stop.
    EXPECT_THROW(RunWithStopWindow(stop, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(stop.load());
}

TEST_F(SearchTest, NotFoundWindowListsTheMissingTermsAndCopiesOne) {
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    AddFiles({a_});
    // "xyz" is entered twice and must be listed twice: the missing terms follow the search text,
    // duplicates included.
    Search("apple" + S + "xyz" + S + "Banana" + S + "xyz");
    ASSERT_EQ(w.Results().rowCount(), 2);  // apple, banana (folded)

    QStringList items;
    // Connected before the action is triggered, because the trigger does not return until the
    // dialog is closed; the list has to be read and the dialog dismissed from inside this slot.
    QObject::connect(
        &w, &MainWindow::modalWindowOpened, &w,
        [&](QDialog* dialog) {
            auto* window = qobject_cast<NotFoundWindow*>(dialog);
            ASSERT_TRUE(window);
            EXPECT_EQ(window->windowTitle(), "未找到项目列表");
            EXPECT_EQ(window->findChild<QLabel*>("标签1")->text(), "双击选项可以复制文本");
            QListWidget* list = window->findChild<QListWidget*>("列表框1");
            for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
            // A known value to start from, so that a copy without a current item would be noticed.
            QGuiApplication::clipboard()->setText("before");
            window->CopyListItem();  // no current item
            EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
            list->setCurrentRow(0);
            emit list->itemDoubleClicked(list->item(0));
            // Queued rather than called directly, so that it runs in the dialog's own event loop
            // and ends it. Without it the trigger would wait for ever.
            QTimer::singleShot(0, window, &QDialog::reject);
        },
        Qt::SingleShotConnection);
    w.findChild<QToolBar*>("工具条1")->actions()[2]->trigger();
    // Banana was found as "banana": the search box's own spelling counts.
    EXPECT_EQ(items, (QStringList{"xyz", "Banana", "xyz"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "xyz");
}

// ---------------------------------------------------------------------------------------------
// Result list actions

TEST_F(GuiTest, CopyActionsPutTheRowOnTheClipboard) {
    MainWindow& w = Open();
    w.Results().Append({{"", "a.xls", "C:\\d\\a.xls", "1 (Sheet1)", "B7", "abc", "abcdef"},
                        {"", "b.xls", "/d/b.xls", "2 (S)", "A1", "x", ""}});
    // Appended rows carry no number; this call fills it in.
    w.Results().RenumberResults();
    const QPoint at(5, 5);
    emit w.ResultView()->customContextMenuRequested(at);
    EXPECT_TRUE(dialogs_->Take().empty());  // no row selected: no popup

    // Replaces the earlier selection, so exactly one row is selected at a time.
    auto select = [&](int row) {
        w.ResultView()->selectionModel()->select(
            w.Results().index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    select(0);
    EXPECT_EQ(w.CurrentResultRow(), 0);
    dialogs_->popupChoices = {"复制整条记录"};
    emit w.ResultView()->customContextMenuRequested(at);
    // The whole record is the six fields after the number, joined by separators; the number itself
    // is left out.
    EXPECT_EQ(
        QGuiApplication::clipboard()->text(),
        "a.xls" + S + "C:\\d\\a.xls" + S + "1 (Sheet1)" + S + "B7" + S + "abc" + S + "abcdef");
    dialogs_->popupChoices = {"复制内容信息"};
    emit w.ResultView()->customContextMenuRequested(at);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abcdef");
    select(1);
    dialogs_->popupChoices = {"复制内容信息"};
    emit w.ResultView()->customContextMenuRequested(at);
    // Empty content is copied as well: it replaces the text from the previous copy and is still
    // reported as a success.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    const Shown popup{Shown::Popup, "右键菜单"}, copied{Shown::Info, "复制成功"};
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{popup, copied, popup, copied, popup, copied}));
}

TEST_F(GuiTest, DoubleClickShowsTheFoundCellAndIgnoresRowsWithoutOne) {
    const std::string path = File("book.xlsx");
    books_[path] = {FakeSheet("Data", {{"x"}})};
    MainWindow& w = Open();
    // Row 0 names no cell and row 1 a file that is not on disk, so both are ignored. Row 2 has
    // sheet number 12 and brackets inside the sheet's name; row 3 has a range instead of a single
    // cell.
    w.Results().Append({
        {"", "book.xlsx", path, "-", "-", "-", "打开失败,请手动查找"},
        {"", "gone.xlsx", dir_ + "/gone.xlsx", "1 (S)", "A1", "a", "a"},
        {"", "book.xlsx", path, "12 (Data (x))", "C5", "a", "a"},
        {"", "book.xlsx", path, "1 (Data)", "A7:F7", "a", "a"},
    });
    int shown = 0;
    QObject::connect(&w, &MainWindow::foundCellShown, &w, [&](bool) { ++shown; });
    // Four requests are sent without waiting in between, so the last two also check that requests
    // are carried out in the order given.
    for (int row = 0; row < 4; ++row) emit w.ResultView()->doubleClicked(w.Results().index(row, 1));
    WaitUntil([&] { return shown == 2; });
    std::lock_guard<std::mutex> lock(log_->mutex);
    // The same path appears twice: the workbook is opened for each request, even when it is the
    // one opened before.
    EXPECT_EQ(log_->opened, (std::vector<std::string>{path, path}));
    EXPECT_EQ(log_->shownCells,
              (std::vector<std::pair<int, std::string>>{{12, "C5"}, {1, "A7:F7"}}));
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(GuiTest, ResultListHoldsHundredsOfThousandsOfRows) {
    MainWindow& w = Open();
    const int total = 200000;
    // 20 batches of 10000 rows, with events handled after each so that the view takes in the rows
    // while the list grows, as during a search.
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<ResultRow> rows(total / 20);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].fileName = "f.xlsx";
            rows[i].cellRef = "A" + std::to_string(i + 1);
        }
        w.Results().Append(std::move(rows));
        QCoreApplication::processEvents();
    }
    w.Results().RenumberResults();
    w.ResultView()->scrollToBottom();
    Settle();
    EXPECT_EQ(w.Results().rowCount(), total);
    // The last row, index 199999, must show 200000: the numbers start at 1.
    EXPECT_EQ(w.Results().index(total - 1, 0).data().toString(), QString::number(total));
    w.ClearResults();
    EXPECT_EQ(w.Results().rowCount(), 0);
}

}  // namespace
}  // namespace tavolix
