// The advanced search window: its two groups, and their buttons starting the search.
#include "advanced/ui/advanced_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "advanced/ui/condition_search.h"
#include "search/ui/term_edit.h"

namespace tavolix {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace

AdvancedWindow::AdvancedWindow(ShellHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("AdvancedWindow"));
    setWindowTitle(U("高级搜索"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 2, 4, 4);
    column->setSpacing(6);
    setLayout(column);
    static const char* const kCellNames[6] = {"分组框1", "标签1",   "标签2",
                                              "组合框1", "编辑框1", "按钮1"};
    static const char* const kRowNames[6] = {"分组框2", "标签4",   "标签3",
                                             "组合框2", "编辑框2", "按钮2"};
    byCell_ = AddGroup("按单元格搜索", kCellNames);
    byRow_ = AddGroup("按行搜索", kRowNames);
    connect(byCell_.search, &QPushButton::clicked, this,
            [this] { Search(ConditionScope::ByCell, byCell_); });
    connect(byRow_.search, &QPushButton::clicked, this,
            [this] { Search(ConditionScope::ByRow, byRow_); });

    // The layout's wish, or more where the captions need it at the font in use.
    move(50, 50);
    const QSize hint = sizeHint();
    resize(std::max(525, hint.width()), std::max(129, hint.height()));
}

QStringList AdvancedWindow::ConditionTexts() {
    return {U("同时存在"), U("单一存在"), U("都不存在"), U("内容1存在内容2不存在")};
}

AdvancedWindow::Group AdvancedWindow::AddGroup(const char* caption, const char* const (&names)[6]) {
    auto* frame = new QGroupBox(U(caption), this);
    frame->setObjectName(U(names[0]));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 4, 5, 4);
    row->setSpacing(2);

    auto* conditionLabel = new QLabel(U("搜索条件："), frame);
    conditionLabel->setObjectName(U(names[1]));
    auto* contentLabel = new QLabel(U("要搜索的内容："), frame);
    contentLabel->setObjectName(U(names[2]));

    Group group;
    group.condition = new QComboBox(frame);
    group.condition->setObjectName(U(names[3]));
    group.condition->addItems(ConditionTexts());
    group.condition->setCurrentIndex(0);
    group.condition->setMinimumWidth(144);
    group.condition->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    group.content = new TermEdit(frame);
    group.content->setObjectName(U(names[4]));
    group.content->SetSingleLine(true);
    group.content->setMinimumWidth(184);
    conditionLabel->setBuddy(group.condition);
    contentLabel->setBuddy(group.content);

    group.search = new QPushButton(U("搜索"), frame);
    group.search->setObjectName(U(names[5]));
    // Enter never searches: no button of this window is a default button.
    group.search->setAutoDefault(false);
    group.search->setDefault(false);

    row->addWidget(conditionLabel);
    row->addWidget(group.condition);
    row->addSpacing(4);
    row->addWidget(contentLabel);
    row->addWidget(group.content, 1);
    row->addWidget(group.search);
    layout()->addWidget(frame);
    return group;
}

void AdvancedWindow::Search(ConditionScope scope, const Group& group) {
    // The office may take a while to start; a second click meanwhile is no second search.
    if (searching_) return;
    searching_ = true;
    RunConditionSearch(host_, scope, group.condition->currentIndex(), group.content->Text());
    searching_ = false;
}

}  // namespace tavolix
