// The file list: adding files and folders, drops, removals and its popup.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "shell/list_models.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

// Checks how paths enter and leave the main window's file list, whether by dialog, folder, start
// path, drop, button, key or popup. Answers are queued in dialogs_ before the action that asks for
// them, and Take() afterwards hands over what was shown. The routes differ in what they let in:
// the file dialog's choice is listed even when it is a .txt, while folders, start paths and drops
// leave such files out. Rows are compared as number plus path, so a wrong order or a gap in the
// numbering fails as well.
TEST_F(GuiTest, AddedFilesAreNumberedAndRenumberedAfterRemoval) {
    MainWindow& w = Open();
    // Five answers for five calls: the empty one stands for a cancelled dialog and adds no row,
    // and the repeated path gets a row of its own, which leaves four.
    dialogs_->files = {"/d/1.xls", "", "/d/2.xlsx", "/d/3.txt", "/d/1.xls"};
    for (int i = 0; i < 5; ++i) w.AddFile();
    EXPECT_EQ(FileTexts(w),
              (std::vector<QString>{"1 /d/1.xls", "2 /d/2.xlsx", "3 /d/3.txt", "4 /d/1.xls"}));
    EXPECT_EQ(dialogs_->Take()[0],
              (Shown{Shown::OpenFile, "Excel文件(*.xls;*.xlsx;*.et)|*.xls;*.xlsx;*.et"}));

    auto* selection = FileView(w)->selectionModel();
    // Model rows count from 0 and the shown numbers from 1, so rows 1 and 2 are the entries "2
    // /d/2.xlsx" and "3 /d/3.txt".
    selection->select(FileView(w)->model()->index(1, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(FileView(w)->model()->index(2, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.findChild<QToolButton*>("超级按钮3")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    w.RemoveSelectedFiles();  // nothing selected: nothing changes
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    selection->select(FileView(w)->model()->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Removes the first of two equal paths; the one left moves up from number 2 to 1.
    QTest::keyClick(FileView(w), Qt::Key_Delete);
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls"}));
    dialogs_->files = {"/d/1.xls"};
    w.AddFile();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls"}));
    dialogs_->files = {"/d/new.et"};
    w.findChild<QToolButton*>("超级按钮1")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 /d/1.xls", "2 /d/1.xls", "3 /d/new.et"}));
    w.findChild<QToolButton*>("超级按钮4")->click();
    EXPECT_EQ(w.Files().rowCount(), 0);
    // Clearing a list that is already empty must do no harm.
    w.RemoveAllFiles();
    EXPECT_EQ(w.Files().rowCount(), 0);
}

TEST_F(GuiTest, FileListPopupAddsSelectsAndRemoves) {
    MainWindow& w = Open();
    // Queues the entry to pick, then emits the view's signal directly in place of a right click.
    // The choice has to be set first because the popup is answered while the signal is being
    // handled.
    auto popup = [&](const char* choice) {
        dialogs_->popupChoices = {QString::fromUtf8(choice)};
        emit FileView(w)->customContextMenuRequested(QPoint(3, 3));
    };
    dialogs_->files = {"/d/a.xls"};
    popup("添加");
    dialogs_->files = {"/d/b.xls"};
    popup("添加");
    popup("全选");
    // Confirms that both rows are selected, since the removal that follows acts on the selection.
    EXPECT_EQ(FileView(w)->selectionModel()->selectedRows().size(), 2);
    popup("移除");
    EXPECT_EQ(w.Files().rowCount(), 0);
    dialogs_->files = {"/d/c.xls"};
    popup("添加");
    popup("全部移除");
    EXPECT_EQ(w.Files().rowCount(), 0);
    popup("");  // dismissed
    int popups = 0;
    // The record also holds the file dialogs opened by the add entry, so only popups are counted:
    // three adds, one select, two removals and the dismissed one make 7. The comparison binds
    // tighter than +=, which adds 0 or 1.
    for (const auto& s : dialogs_->Take()) popups += s == Shown{Shown::Popup, "超级框"};
    EXPECT_EQ(popups, 7);
}

TEST_F(GuiTest, AddFolderThisFolderOnlyOrTheWholeTree) {
    MainWindow& w = Open();
    const std::string folder = dir_ + "/data";
    // Created out of alphabetical order to show that the listing is sorted. The upper-case a.XLS
    // and d.txt are in none of the expected lists.
    for (const char* name : {"c.et", "b.xlsx", "a.xls", "a.XLS", "d.txt", "sub/y.xlsx",
                             "sub/deeper/z.xls", "sub2/w.et"})
        File(std::string("data/") + name);
    const std::string sep = "/";
    const QString f = QString::fromStdString(folder);

    dialogs_->folders = {f + "/"};  // a trailing slash is dropped
    // The answer to the question about searching the whole tree: false keeps to the folder itself,
    // so nothing below sub or sub2 appears.
    dialogs_->answers = {false};
    w.findChild<QToolButton*>("超级按钮2")->click();
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 " + f + "/a.xls", "2 " + f + "/b.xlsx",
                                                  "3 " + f + "/c.et"}));
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"},
                                                    {Shown::Beep, {}},
                                                    {Shown::Question, "是否进行全目录搜索"}}));
    EXPECT_EQ(w.StatusText(0), "就绪");

    // Without this the second listing would be added after the first three rows and the numbers
    // would not start at 1.
    w.RemoveAllFiles();
    dialogs_->folders = {f};
    dialogs_->answers = {true};
    Item("打开", "添加文件夹")->trigger();
    // A folder's own files come before those of its subfolders, and each subfolder is finished
    // before the next begins: sub/deeper/z.xls is number 5, ahead of sub2/w.et at 6.
    EXPECT_EQ(FileTexts(w),
              (std::vector<QString>{"1 " + f + "/a.xls", "2 " + f + "/b.xlsx", "3 " + f + "/c.et",
                                    "4 " + f + "/sub/y.xlsx", "5 " + f + "/sub/deeper/z.xls",
                                    "6 " + f + "/sub2/w.et"}));
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");

    // Drops the dialogs of the second listing, so that the comparison below sees only the
    // cancelled one.
    dialogs_->Take();
    w.AddFolder();  // cancelled browser: nothing, no question
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Folder, "选择文件夹"}}));
    EXPECT_EQ(w.Files().rowCount(), 6);
}

TEST_F(GuiTest, FilesAndFoldersGivenToTheProgramAreListedOnceTheWindowShows) {
    for (const char* name : {"data/b.xlsx", "data/sub/c.et", "data/notes.txt"}) File(name);
    const std::string single = File("single.xls"), text = File("readme.txt");
    // Has to be filled before Open(). The expected rows keep this order, with the folder's files
    // in the place of the folder, subfolders included.
    startPaths_ = {single, dir_ + "/data", text};
    MainWindow& w = Open();
    const QString d = QString::fromStdString(dir_);
    // The paths are listed only after the window is up, so the rows may not be there yet when
    // Open() returns.
    WaitUntil([&] { return w.Files().rowCount() == 3; });
    EXPECT_EQ(FileTexts(w),
              (std::vector<QString>{"1 " + d + "/single.xls", "2 " + d + "/data/b.xlsx",
                                    "3 " + d + "/data/sub/c.et"}));
    EXPECT_EQ(w.StatusText(0), "就绪");
}

TEST_F(GuiTest, DroppedSpreadsheetsAreAddedAndOtherPathsSkipped) {
    MainWindow& w = Open();
    const std::string folder = dir_ + "/folder";
    std::filesystem::create_directories(folder);
    const std::string et = File("b.et"), txt = File("a.txt"), upper = File("c.XLS");
    QMimeData mime;
    // One path of each kind: a folder, a text file, a spreadsheet and one with an upper-case
    // extension. Only b.et is listed; unlike a start path, a dropped folder is not searched,
    // though this one is empty in any case.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder)),
                  QUrl::fromLocalFile(QString::fromStdString(txt)),
                  QUrl::fromLocalFile(QString::fromStdString(et)),
                  QUrl::fromLocalFile(QString::fromStdString(upper))});
    // Delivered straight to the window's handlers: without a real drag, Qt would route a drop
    // only to the current drag target.
    QObject* window = &w;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    window->event(&enter);
    // The drag is accepted as a whole although three of its four paths are dropped later; the
    // sorting out happens on the drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    window->event(&drop);
    EXPECT_EQ(FileTexts(w), (std::vector<QString>{"1 " + QString::fromStdString(et)}));
}

}  // namespace
}  // namespace tavolix
