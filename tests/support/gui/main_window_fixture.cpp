#include "support/gui/main_window_fixture.h"

#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_codec.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/search_box.h"

namespace tavolix::testing {

bool RecordingAutomation::StartApplication() {
    log_->starting = true;
    if (log_->startGate) {
        std::unique_lock<std::mutex> lock(log_->startGate->mutex);
        log_->startGate->cv.wait(lock, [&] { return log_->startGate->allowance > 0; });
    }
    return inner_.StartApplication();
}

bool RecordingAutomation::OpenWorkbook(const std::string& path) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->opened.push_back(path);
    return inner_.OpenWorkbook(path);
}

bool RecordingAutomation::ShowCell(int sheet, const std::string& range) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->shownCells.emplace_back(sheet, range);
    return true;
}

void RecordingAutomation::QuitApplication() {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->quits;
    inner_.QuitApplication();
}

GatedTable::GatedTable(const FakeWorkbooks& books, std::shared_ptr<Gate> gate)
    : inner_(books), gate_(std::move(gate)) {
    int n = 0;
    for (const auto& [path, sheets] : books)
        position_[path] = n++;  // the map is sorted as the list
}

bool GatedTable::ListSheets(const std::string& path, std::vector<std::string>& names) {
    {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        ++gate_->calls;
        const int n = position_[path];
        gate_->cv.wait(lock, [&] { return n < gate_->allowance; });
    }
    return inner_.ListSheets(path, names);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytesTo(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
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

Rows ResultTexts(MainWindow& w) {
    Rows out;
    for (const auto& r : w.Results().Results().Rows())
        out.push_back(
            {r.index, r.fileName, r.filePath, r.sheetRef, r.cellRef, r.matchedText, r.contentText});
    return out;
}

std::vector<QString> FileTexts(MainWindow& w) {
    std::vector<QString> out;
    auto* model = FileView(w)->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out.push_back(model->index(r, 0).data().toString() + " " +
                      model->index(r, 1).data().toString());
    return out;
}

namespace {

template <class T>
T* Control(const MainWindow& w, const char* name) {
    T* control = w.findChild<T*>(QString::fromUtf8(name));
    // Ending here, with the name, beats a null pointer somewhere in the test.
    if (!control) {
        std::fprintf(stderr, "the main window has no control %s\n", name);
        std::abort();
    }
    return control;
}

}  // namespace

QTreeView* FileView(const MainWindow& w) { return Control<QTreeView>(w, "超级列表框2"); }
QTreeView* ResultView(const MainWindow& w) { return Control<QTreeView>(w, "超级列表框1"); }
SearchBox* SearchEdit(const MainWindow& w) { return Control<SearchBox>(w, "编辑框1"); }
QFrame* SearchStrip(const MainWindow& w) { return Control<QFrame>(w, "图片框1"); }
QToolButton* ModeButton(const MainWindow& w) { return Control<QToolButton>(w, "图形按钮3"); }
QToolButton* SearchButton(const MainWindow& w) { return Control<QToolButton>(w, "图形按钮1"); }

QIcon ModeIcon(const MainWindow& w, bool smart) {
    const QString caption = smart ? QStringLiteral("智能搜索") : QStringLiteral("普通搜索");
    for (QAction* action : Control<QMenu>(w, "搜索模式")->actions())
        if (action->text() == caption) return action->icon();
    ADD_FAILURE() << "no mode item " << caption.toStdString();
    return {};
}

MainWindow& GuiTest::Open(bool canStart) {
    ShellConfig config;
    config.dialogs = dialogs_;
    config.settingsPath = SettingsPath();
    config.searchJobs = 2;
    config.tableBackend = table_;
    config.startPaths = startPaths_;
    if (noOffice_) {
        config.automation = [] { return std::unique_ptr<AutomationBackend>(); };
    } else {
        config.automation = [books = books_, canStart,
                             log = log_]() -> std::unique_ptr<AutomationBackend> {
            return std::make_unique<RecordingAutomation>(books, canStart, log);
        };
    }
    window_ = std::make_unique<MainWindow>(std::move(config));
    window_->show();
    WaitUntil([&] { return window_->StartupDone(); });
    window_->Runs().SetStopWindowDelay(0);
    return *window_;
}

void GuiTest::WriteSettings(const std::string& utf8) {
    WriteBytesTo(SettingsPath(), Utf8ToGb18030(utf8));
}

std::string GuiTest::Settings() const { return Gb18030ToUtf8(ReadBytes(SettingsPath())); }

std::string GuiTest::File(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteBytesTo(path, bytes);
    return path;
}

QAction* GuiTest::Item(const char* menu, const char* caption) {
    QMenu* m = window_->findChild<QMenu*>(QString::fromUtf8(menu));
    if (!m) return nullptr;
    for (QAction* a : m->actions())
        if (a->text() == QString::fromUtf8(caption)) return a;
    return nullptr;
}

void GuiTest::Search(const QString& text) {
    window_->SetSearchText(text);
    SearchButton(*window_)->click();
}

void SearchTest::SetUp() {
    XlsxLayout a;
    a.sharedStrings = {"apple pie", "Banana", "none"};
    a.sheets = {{"Data",
                 R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"
                 R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c r="C2" t="s"><v>2</v></c></row>)"}};
    XlsxLayout b;
    b.sharedStrings = {"apple"};
    b.sheets = {{"Sheet1", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"}};
    a_ = File("a.xlsx", BuildXlsx(a));
    b_ = File("b.xlsx", BuildXlsx(b));
}

void SearchTest::AddFiles(std::vector<std::string> paths) {
    window_->Files().Append(std::move(paths));
}

}  // namespace tavolix::testing
