/*
 * Fills a fixed-size modal dialog once, at construction, with the terms NotFoundList() returns for
 * the search text and the results. Later changes to the results do not reach the open list.
 */
#include "search/ui/not_found_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>

namespace tavolix {

NotFoundWindow::NotFoundWindow(const std::string& searchText, const ResultList& results,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("NotFoundWindow"));
    setWindowTitle(QStringLiteral("未找到项目列表"));
    setFixedSize(232, 336);
    setModal(true);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("列表框1"));
    list_->setGeometry(1, 1, 224, 280);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view may measure one item for all, which keeps a long list quick to lay out.
    list_->setUniformItemSizes(true);
    auto* label = new QLabel(QStringLiteral("双击选项可以复制文本"), this);
    label->setObjectName(QStringLiteral("标签1"));
    label->setGeometry(1, 282, 223, 24);

    QStringList items;
    for (const auto& term : NotFoundList(searchText, results.Found(), results.Rows()))
        items << QString::fromStdString(term);
    list_->addItems(items);
    // The clicked item goes unused: the first press of the double-click has already made it
    // current, and CopyListItem() reads that.
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem*) { CopyListItem(); });
}

void NotFoundWindow::CopyListItem() {
    QListWidgetItem* item = list_->currentItem();
    if (!item || item->text().isEmpty()) return;
    QGuiApplication::clipboard()->setText(item->text());
}

}  // namespace tavolix
