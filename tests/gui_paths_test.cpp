// File names that are not UTF-8 in the window: shown as read, reached by their bytes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <mutex>

#include "platform/path_text.h"
#include "records/record_file.h"
#include "shell/list_models.h"
#include "shell/qt_paths.h"
#include "support/gui/fake_host.h"
#include "support/gui/main_window_fixture.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

const std::string kGbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
const std::string kUtf8 = "中文";

// What a Qt 6 dialog answers for a path of bytes: every byte that is not UTF-8 lost.
QString AsDialogGivesIt(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

class GuiPaths : public GuiTest {
  protected:
    void SetUp() override {
        folder_ = dir_ + "/" + kGbk;
        std::filesystem::create_directory(folder_);
        gbk_ = File(kGbk + "/" + kGbk + ".xlsx", "gbk");
        utf8_ = File(kGbk + "/" + kUtf8 + ".xlsx", "utf8");
    }
    std::string folder_, gbk_, utf8_;
};

TEST_F(GuiPaths, FolderFromTheDialogAndDropsKeepTheBytes) {
    MainWindow& w = Open();
    ASSERT_NE(AsDialogGivesIt(folder_).toStdString(), folder_);  // Qt does lose them
    dialogs_->folders = {AsDialogGivesIt(folder_)};
    dialogs_->answers = {true};
    Item("打开", "添加文件夹")->trigger();
    std::vector<std::string> paths = w.Files().Paths();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> want = {gbk_, utf8_};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths, want);
    // Both rows read 中文.xlsx; behind each is its own file.
    const QString shown = QString::fromStdString(dir_ + "/" + kUtf8 + "/" + kUtf8 + ".xlsx");
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 " + shown, "2 " + shown}));
    for (const std::string& path : paths) EXPECT_EQ(ReadBytes(path), path == gbk_ ? "gbk" : "utf8");

    // A drop's URI list keeps every byte; URLs made from lossy text are matched back.
    QMimeData raw;
    raw.setData("text/uri-list",
                QByteArray::fromStdString(
                    "file://" +
                    QUrl::toPercentEncoding(QByteArray::fromStdString(gbk_), "/").toStdString() +
                    "\r\n# note\r\nfile://" +
                    QUrl::toPercentEncoding(QByteArray::fromStdString(gbk_), "/").toStdString() +
                    "%00.txt\r\n"));
    EXPECT_EQ(DroppedPaths(raw), std::vector<std::string>{gbk_});  // no file name holds a NUL
    QMimeData lossy;
    lossy.setUrls({QUrl::fromLocalFile(AsDialogGivesIt(gbk_)),
                   QUrl::fromLocalFile(QString::fromStdString(utf8_))});
    EXPECT_EQ(DroppedPaths(lossy), (std::vector<std::string>{gbk_, utf8_}));
}

TEST_F(GuiPaths, OpeningRecordsExportsAndTheFoundCellUseTheBytes) {
    books_[gbk_] = {FakeSheet("S", {{"gbk"}})};
    books_[utf8_] = {FakeSheet("S", {{"utf8"}})};
    MainWindow& w = Open();
    w.Files().Append(std::vector<std::string>{gbk_, utf8_});
    w.Results().Append({{"", kGbk + ".xlsx", gbk_, "1 (S)", "A1", "gbk", "gbk"},
                        {"", kUtf8 + ".xlsx", utf8_, "1 (S)", "A1", "utf8", "utf8"}});
    w.Results().RenumberResults();
    // The list shows both rows as 中文.xlsx.
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(w.Results().index(row, 1).data().toString(),
                  QString::fromStdString(kUtf8 + ".xlsx"));
        EXPECT_EQ(w.Results().index(row, 2).data().toString(),
                  QString::fromStdString(dir_ + "/" + kUtf8 + "/" + kUtf8 + ".xlsx"));
    }

    // Double-click hands the office the bytes of each row's own file.
    int shown = 0;
    QObject::connect(&w, &MainWindow::foundCellShown, &w, [&](bool) { ++shown; });
    emit ResultView(w)->doubleClicked(w.Results().index(1, 1));
    emit ResultView(w)->doubleClicked(w.Results().index(0, 1));
    WaitUntil([&] { return shown == 2; });
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        EXPECT_EQ(log_->opened, (std::vector<std::string>{utf8_, gbk_}));
    }

    // Copying a row gives the name a person reads.
    ResultView(w)->selectionModel()->select(
        w.Results().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    dialogs_->popupChoices = {"复制整条记录"};
    emit ResultView(w)->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(
        QGuiApplication::clipboard()->text().startsWith(QString::fromStdString(kUtf8 + ".xlsx")));

    // A record saved into the GBK folder, chosen through the lossy dialog, reopens the same.
    const std::string record = folder_ + "/" + kGbk + ".tvrx";
    testing::WriteBytesTo(record, "old");  // an existing record the dialog offers to replace
    dialogs_->saveFiles.push_back(AsDialogGivesIt(record));
    Item("打开", "保存记录")->trigger();
    RecordReadResult read = ReadRecordFile(record);
    ASSERT_EQ(read.problem, RecordProblem::None);
    EXPECT_EQ(read.record.files, (std::vector<std::string>{gbk_, utf8_}));
    w.RemoveAllFiles();
    w.Results().Clear();
    dialogs_->files.push_back(AsDialogGivesIt(record));
    Item("打开", "打开记录")->trigger();
    EXPECT_EQ(w.Files().Paths(), (std::vector<std::string>{gbk_, utf8_}));
    ASSERT_EQ(w.Results().rowCount(), 2);
    EXPECT_EQ(w.Results().Row(0).filePath, gbk_);
    EXPECT_EQ(w.Results().Row(1).filePath, utf8_);

    // The text export writes the bytes.
    const std::string exported = folder_ + "/" + kGbk + ".txt";
    testing::WriteBytesTo(exported, "");
    dialogs_->saveFiles.push_back(AsDialogGivesIt(exported));
    w.findChild<QToolBar*>("工具条1")->actions()[3]->trigger();
    EXPECT_NE(ReadBytes(exported).find("          " + gbk_ + "          "), std::string::npos);
}

// The conversion: into a GBK-named folder chosen through the lossy dialog, each text file named
// by its spreadsheet's bytes; a file that fails is named as read.
TEST(GuiPathsConvert, TextFilesAreNamedByTheSameBytes) {
    FakeHost host;
    host.runs.SetStopWindowDelay(0);
    RegisterPartCommands(host);
    const std::string dir = MakeTempDir(), out = dir + "/" + kGbk + "-out";
    std::filesystem::create_directory(out);
    XlsxLayout layout;
    layout.sheets = {
        {"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>gbk</t></is></c></row>"}};
    const std::string gbk = dir + "/" + kGbk + ".xlsx", bad = dir + "/" + kGbk + ".xls";
    WriteBytes(gbk, BuildXlsx(layout));
    WriteBytes(bad, "no workbook");
    host.files.Append({gbk, bad});
    host.dialogs.folders.push_back(AsDialogGivesIt(out));
    host.commands[ShellCommand::ConvertToText]();
    WaitUntil([&] { return host.MainWindowEnabled(); });
    EXPECT_NE(ReadBytes(out + "/" + kGbk + ".xlsx.txt").find("gbk"), std::string::npos);
    const auto shown = host.dialogs.Take();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[1],
              (Shown{Shown::Error, QString::fromStdString("转换失败:" + dir + "/中文.xls")}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavolix
