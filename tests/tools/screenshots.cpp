// Takes the README's pictures of the window on a real X server with Qt's translations:
// `scripts/screenshots` runs it under Xvfb. Not a test.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "search/model.h"
#include "search/ui/stop_window.h"
#include "shell/app_setup.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/main_window.h"
#include "support/fakes.h"
#include "support/gui/harness.h"
#include "support/gui/main_window_fixture.h"
#include "support/xlsx_builder.h"

namespace {

using namespace tavolix;
using namespace tavolix::testing;

// A workbook of one sheet whose rows are the given texts.
void WriteBook(const std::string& path, const std::string& sheet,
               const std::vector<std::vector<std::string>>& rows) {
    XlsxLayout def;
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string row = std::to_string(r + 1);
        data += "<row r=\"" + row + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + row;
            data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(def.sharedStrings.size()) +
                    "</v></c>";
            def.sharedStrings.push_back(rows[r][c]);
        }
        data += "</row>";
    }
    def.sheets.push_back({sheet, data});
    WriteBytes(path, BuildXlsx(def));
}

// The screen around `widget`, with whatever shows over it.
void Shoot(const QWidget& widget, const QString& path) {
    const QRect area = widget.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    if (!shot.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// Waits until the screen has been painted.
void Paint() {
    Settle();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

// Calls `act` with the modal window of type T once it shows.
template <class T>
void WhenShown(QObject* context, std::function<void(T*)> act) {
    QTimer::singleShot(50, context, [context, act] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) {
            WhenShown<T>(context, act);
            return;
        }
        Paint();
        act(window);
    });
}

std::unique_ptr<MainWindow> OpenWindow(const std::string& folder, TableBackendFactory tables) {
    const std::string settings = folder + "/boot.ini";
    WriteBytes(settings, Utf8ToGb18030(kPlainOptions));
    ShellConfig config;
    config.settingsPath = settings;
    config.tableBackend = std::move(tables);
    // The smart mode reads the files itself; the office only has to start.
    config.automation = [] { return std::make_unique<FakeAutomation>(FakeWorkbooks{}); };
    auto window = std::make_unique<MainWindow>(std::move(config));
    window->show();
    WaitUntil([&] { return window->StartupDone() && window->isVisible(); });
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SetUpApplication(app);
    const QString out =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    // A plain folder name for the pictures; made afresh and removed at the end.
    const std::filesystem::path root = QDir::tempPath().toStdString() + "/tavolix-demo";
    std::filesystem::remove_all(root);
    const std::string dir = (root / "data").string();
    const std::string sep(1, TermSeparator);

    // After a search: the result list, then the file dialog of 添加文件.
    {
        const std::vector<std::string> files = {dir + "/staff.xlsx", dir + "/2024/notes.xlsx",
                                                dir + "/2024/orders.xlsx"};
        WriteBook(files[0], "staff",
                  {{"工号", "姓名", "部门"},
                   {"ID-1001", "张伟", "财务部"},
                   {"ID-1002", "李娜", "人事部"},
                   {"ID-1003", "王芳", "销售部"}});
        WriteBook(files[1], "notes", {{"备注"}, {"ID-1001 备用金已报销"}, {"季度盘点完成"}});
        WriteBook(files[2], "orders",
                  {{"订单号", "客户"}, {"A-77", "ID-1002 追加订单"}, {"A-78", "ID-1003"}});
        auto window = OpenWindow(root.string(), {});
        window->Files().Append(files);
        window->SetSearchText(
            QString::fromStdString("ID-1001" + sep + "ID-1002" + sep + "ID-9999"));
        WhenShown<QMessageBox>(window.get(), [](QMessageBox* box) { box->accept(); });
        window->StartSearch();

        auto* results = window->findChild<QTreeView*>(QStringLiteral("超级列表框1"));
        results->selectionModel()->select(
            window->Results().index(1, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        results->setFocus();
        Paint();
        Shoot(*window, out + "/screenshot.png");

        // The dialog opens in the current folder.
        QDir::setCurrent(QString::fromStdString(dir));
        WhenShown<QFileDialog>(window.get(), [&](QFileDialog* dialog) {
            Shoot(*window, out + "/screenshot-add-file.png");
            dialog->reject();
        });
        window->AddFile();
    }

    // During a long run: the progress in the status bar and the stop window, with the run held
    // after 26 of 40 files.
    {
        auto gate = std::make_shared<Gate>();
        gate->allowance = 26;
        FakeWorkbooks books;
        std::vector<std::string> files;
        for (int i = 0; i < 40; ++i) {
            files.push_back(dir + "/2023/branch-" + std::to_string(101 + i) + ".xlsx");
            WriteBytes(files.back(), "x");
            std::vector<std::vector<std::string>> rows = {{"ID-" + std::to_string(2000 + i)}};
            if (i % 3 == 0) rows.push_back({"ID-1001 转入"});
            books[files.back()] = {FakeSheet("Sheet1", rows)};
        }
        auto window = OpenWindow(
            root.string(), [books, gate] { return std::make_unique<GatedTable>(books, gate); });
        window->Files().Append(files);
        window->SetSearchText(QString::fromStdString("ID-1001" + sep + "ID-2003"));
        window->Runs().SetStopWindowDelay(0);
        QObject::connect(
            &window->Runs(), &LongRun::runStarted, window.get(),
            [&](StopWindow* stopWindow) {
                WaitUntil([&] { return gate->Calls() >= 27 && stopWindow->isVisible(); });
                Paint();
                Shoot(*window, out + "/screenshot-progress.png");
                gate->Open();
            },
            Qt::SingleShotConnection);
        WhenShown<QMessageBox>(window.get(), [](QMessageBox* box) { box->accept(); });
        window->StartSearch();
    }
    std::filesystem::remove_all(root);
    return 0;
}
