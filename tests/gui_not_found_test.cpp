// The not-found window opened from the toolbar after a search.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QToolBar>

#include "advanced/ui/condition_search.h"
#include "records/record_file.h"
#include "search/ui/not_found_window.h"
#include "shell/list_models.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

const QString S = QString(QChar(TermSeparator));

// The items of the not-found window opened from the toolbar.
QStringList NotFoundItems(MainWindow& w) {
    QStringList items;
    QObject::connect(
        &w, &MainWindow::modalWindowOpened, &w,
        [&](QDialog* dialog) {
            QListWidget* list = dialog->findChild<QListWidget*>("列表框1");
            for (int i = 0; list && i < list->count(); ++i) items << list->item(i)->text();
            QTimer::singleShot(0, dialog, &QDialog::reject);
        },
        Qt::SingleShotConnection);
    w.findChild<QToolBar*>("工具条1")->actions()[2]->trigger();
    return items;
}

TEST_F(SearchTest, NotFoundWindowListsTheMissingTermsAndCopiesOne) {
    WriteSettings(kPlainOptions);
    MainWindow& w = Open();
    AddFiles({a_});
    Search("apple" + S + "xyz" + S + "Banana" + S + "xyz");
    ASSERT_EQ(w.Results().rowCount(), 2);  // apple, banana (folded)

    QStringList items;
    QObject::connect(
        &w, &MainWindow::modalWindowOpened, &w,
        [&](QDialog* dialog) {
            auto* window = qobject_cast<NotFoundWindow*>(dialog);
            ASSERT_TRUE(window);
            EXPECT_EQ(window->windowTitle(), "未找到项目列表");
            EXPECT_EQ(window->findChild<QLabel*>("标签1")->text(), "双击选项可以复制文本");
            QListWidget* list = window->findChild<QListWidget*>("列表框1");
            for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
            QGuiApplication::clipboard()->setText("before");
            window->CopyListItem();  // no current item
            EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
            list->setCurrentRow(0);
            emit list->itemDoubleClicked(list->item(0));
            QTimer::singleShot(0, window, &QDialog::reject);
        },
        Qt::SingleShotConnection);
    w.findChild<QToolBar*>("工具条1")->actions()[2]->trigger();
    // Banana was searched and found as "banana": a term counts as found by its rows.
    EXPECT_EQ(items, (QStringList{"xyz", "xyz"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "xyz");

    // The box changed to the spelling the row shows: that row holds it.
    w.SetSearchText("banana" + S + "xyz" + S + "BANANA");
    EXPECT_EQ(NotFoundItems(w), (QStringList{"xyz", "BANANA"}));
}

TEST_F(GuiTest, NotFoundWindowCountsRowsOfRecordsAndConditionalSearches) {
    const std::string book = File("book.xlsx");
    books_[book] = {FakeSheet("Data", {{"def"}})};
    const std::string record = dir_ + "/saved.tvrx";
    ASSERT_TRUE(WriteRecordFile(record, {"/d/a.xls"},
                                {{"", "a.xls", "/d/a.xls", "1 (Sheet1)", "B7", "abc", "abcdef"}},
                                nullptr));
    MainWindow& w = Open();
    dialogs_->files.push_back(QString::fromStdString(record));
    Item("打开", "打开记录")->trigger();
    w.Files().Append(book);
    RunConditionSearch(w, ConditionScope::ByCell, 0, "def");
    dialogs_->Take();
    // The record's row, then the conditional search's (the record's file is gone: its row too).
    std::vector<std::string> shown;
    for (const auto& row : ResultTexts(w)) shown.push_back(row[5]);
    ASSERT_EQ(shown, (std::vector<std::string>{"abc", "-", "def"}));
    w.SetSearchText("abc" + S + "xyz" + S + "def");
    EXPECT_EQ(NotFoundItems(w), QStringList{"xyz"});
}

}  // namespace
}  // namespace tavolix
