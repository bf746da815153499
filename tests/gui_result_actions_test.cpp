// Actions on result rows: copying, opening the found cell, a very long list.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <mutex>

#include "search/ui/shown_text.h"
#include "shell/list_models.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

// The character that separates terms also separates the fields of a copied row.
const QString S = QString(QChar(TermSeparator));

// The context menu works on the selected row, not on the row under the mouse: the position stays
// the same throughout, and what is copied follows the selection.
TEST_F(GuiTest, CopyActionsPutTheRowOnTheClipboard) {
    MainWindow& w = Open();
    w.Results().Append({{"", "a.xls", "C:\\d\\a.xls", "1 (Sheet1)", "B7", "abc", "abcdef"},
                        {"", "b.xls", "/d/b.xls", "2 (S)", "A1", "x", ""}});
    w.Results().RenumberResults();
    const QPoint at(5, 5);
    emit ResultView(w)->customContextMenuRequested(at);
    EXPECT_TRUE(dialogs_->Take().empty());  // no row selected: no popup

    // Selects a whole row and drops the earlier selection, as a plain click would.
    auto select = [&](int row) {
        ResultView(w)->selectionModel()->select(
            w.Results().index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    select(0);
    EXPECT_EQ(w.CurrentResultRow(), 0);
    dialogs_->popupChoices = {"复制整条记录"};
    emit ResultView(w)->customContextMenuRequested(at);
    // The copied record has six fields; the row number in front is left out.
    EXPECT_EQ(
        QGuiApplication::clipboard()->text(),
        "a.xls" + S + "C:\\d\\a.xls" + S + "1 (Sheet1)" + S + "B7" + S + "abc" + S + "abcdef");
    dialogs_->popupChoices = {"复制内容信息"};
    emit ResultView(w)->customContextMenuRequested(at);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abcdef");
    select(1);
    dialogs_->popupChoices = {"复制内容信息"};
    emit ResultView(w)->customContextMenuRequested(at);
    // An empty content text is copied too. It replaces the "abcdef" from before, and the success
    // message still appears.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    const Shown popup{Shown::Popup, "右键菜单"}, copied{Shown::Info, "复制成功"};
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{popup, copied, popup, copied, popup, copied}));
}

// The list shows a shortened text, but the row keeps the full one, and copying has to use that.
TEST_F(GuiTest, AHugeTextShowsItsStartAndIsCopiedWhole) {
    // A whole-row text or a record's text can run to megabytes; a character outside the BMP
    // straddles the cut.
    const std::string huge =
        std::string(kShownTextChars - 1, 'x') + "😀" + std::string(4 << 20, 'y');
    MainWindow& w = Open();
    w.Results().Append({{"", "a.xls", "/d/a.xls", "1 (S)", "A1", "x", huge}});
    w.Results().RenumberResults();
    Settle();
    // The emoji takes two UTF-16 units, and the limit falls between them. Cutting there would
    // leave half a character, so the emoji is dropped whole and the ellipsis follows the last x.
    EXPECT_EQ(w.Results().index(0, 6).data().toString(),
              QString(kShownTextChars - 1, u'x') + QChar(0x2026));
    ResultView(w)->selectionModel()->select(
        w.Results().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    dialogs_->popupChoices = {"复制内容信息"};
    emit ResultView(w)->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), huge);
}

// Two of the four rows lead to no cell: the first has dashes instead of a place, and the second
// names a file that does not exist. Both are passed over without a message.
TEST_F(GuiTest, DoubleClickShowsTheFoundCellAndIgnoresRowsWithoutOne) {
    const std::string path = File("book.xlsx");
    books_[path] = {FakeSheet("Data", {{"x"}})};
    MainWindow& w = Open();
    // The last two rows test how a place is read. In "12 (Data (x))" the sheet number is the 12 in
    // front, even though the name has brackets of its own, and "A7:F7" is a range, not a single
    // cell.
    w.Results().Append({
        {"", "book.xlsx", path, "-", "-", "-", "打开失败,请手动查找"},
        {"", "gone.xlsx", dir_ + "/gone.xlsx", "1 (S)", "A1", "a", "a"},
        {"", "book.xlsx", path, "12 (Data (x))", "C5", "a", "a"},
        {"", "book.xlsx", path, "1 (Data)", "A7:F7", "a", "a"},
    });
    int shown = 0;
    QObject::connect(&w, &MainWindow::foundCellShown, &w, [&](bool) { ++shown; });
    // The rows are double-clicked one after another without waiting for a cell to be shown, so the
    // requests must be served in order.
    for (int row = 0; row < 4; ++row) emit ResultView(w)->doubleClicked(w.Results().index(row, 1));
    WaitUntil([&] { return shown == 2; });
    // The log has a mutex of its own, which is held while its lists are read.
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->opened, (std::vector<std::string>{path, path}));
    EXPECT_EQ(log_->shownCells,
              (std::vector<std::pair<int, std::string>>{{12, "C5"}, {1, "A7:F7"}}));
    EXPECT_TRUE(dialogs_->Take().empty());
}

// Twenty batches of 10000 rows arrive with event processing in between, so the view has to keep up
// with a growing list as it does during a search.
TEST_F(GuiTest, ResultListHoldsHundredsOfThousandsOfRows) {
    MainWindow& w = Open();
    const int total = 200000;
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
    ResultView(w)->scrollToBottom();
    Settle();
    EXPECT_EQ(w.Results().rowCount(), total);
    // The last of the 200000 rows must carry the number 200000, so numbering covers the rows of
    // all batches.
    EXPECT_EQ(w.Results().index(total - 1, 0).data().toString(), QString::number(total));
    w.ClearResults();
    EXPECT_EQ(w.Results().rowCount(), 0);
}

}  // namespace
}  // namespace tavolix
