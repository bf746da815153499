#include "import/ui/import_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "import/import_rules.h"
#include "import/import_source.h"
#include "shell/dialogs.h"
#include "shell/office_session.h"
#include "shell/qt_paths.h"
#include "shell/shell_host.h"

namespace tavolix {

namespace {

const char* const kNoOfficeMessage = "你的计算机上可能没有安装EXCEL程序,程序无法正常工作";
const char* const kBindFailedMessage = "EXCEL程序出错,程序无法正常工作";
const char* const kOpenFailedMessage = "文件打开失败";

QString U(const char* text) { return QString::fromUtf8(text); }

QLabel* Label(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(U(caption), parent);
    label->setObjectName(U(name));
    return label;
}

// `width` as laid out, or more when the caption needs it in the current font.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, int width) {
    auto* button = new QPushButton(U(caption), parent);
    button->setObjectName(U(name));
    button->setFixedWidth(
        std::max(width, button->fontMetrics().horizontalAdvance(U(caption)) + 16));
    // Enter in an edit box belongs to the clean-ups, never to a default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* Edit(QWidget* parent, const char* name, int minimumWidth) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(U(name));
    edit->setMinimumWidth(minimumWidth);
    return edit;
}

struct RowAction {
    const char* label;  // object name of the caption
    const char* caption;
    const char* button;  // object name of the button
    const char* buttonCaption;
    int buttonWidth;
};

// One action of a row: its caption, the box it reads when `makeBox` gives one (stretched by
// `boxStretch`) and its button, made and laid out in that order. The button.
template <class MakeBox>
QPushButton* AddAction(QHBoxLayout* row, QWidget* parent, const RowAction& action, MakeBox makeBox,
                       int boxStretch = 0) {
    row->addWidget(Label(parent, action.label, action.caption));
    if (QWidget* box = makeBox()) row->addWidget(box, boxStretch);
    auto* button = Button(parent, action.button, action.buttonCaption, action.buttonWidth);
    row->addWidget(button);
    return button;
}

// A drop-down list over a model that makes its items when shown: no pass over a million rows to
// size the box or its popup.
QComboBox* Combo(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(U(name));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->setMinimumWidth(100);
    auto* list = new QListView(combo);
    list->setUniformItemSizes(true);
    combo->setView(list);
    combo->setModel(model);
    return combo;
}

}  // namespace

ImportWindow::ImportWindow(ShellHost& host, QWidget* parent) : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("ImportWindow"));
    setWindowTitle(QStringLiteral("导入要搜索的文本"));
    setModal(true);
    move(50, 50);
    resize(670, 512);

    grid_ = new ImportGridModel(this);
    columns_ = new CountListModel(CountListModel::Kind::Letters, this);
    rows_ = new CountListModel(CountListModel::Kind::Numbers, this);

    body_ = new QWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body_);

    auto* openRow = new QHBoxLayout;
    auto* open = AddAction(
        openRow, body_, {"标签1", "选择要导入的文件：", "按钮1", "打开", 48},
        [&] {
            pathBox_ = Edit(body_, "编辑框1", 200);
            // Shows the chosen path; files are chosen with the dialog only.
            pathBox_->setReadOnly(true);
            return pathBox_;
        },
        1);

    auto* importRow = new QHBoxLayout;
    auto* importColumn = AddAction(importRow, body_, {"标签5", "设置列：", "按钮5", "导入", 40},
                                   [&] { return columnBox_ = Combo(body_, "组合框1", columns_); });
    importRow->addStretch(1);
    auto* importRowButton = AddAction(importRow, body_, {"标签6", "设置行：", "按钮6", "导入", 40},
                                      [&] { return rowBox_ = Combo(body_, "组合框2", rows_); });
    importRow->addStretch(1);
    auto* importAll = AddAction(importRow, body_, {"标签7", "全部导入：", "按钮7", "导入", 40},
                                [] { return nullptr; });

    auto* cleanRow = new QHBoxLayout;
    const auto cleanUp = [&](const char* label, const char* caption, const char* boxName,
                             QLineEdit*& box, const char* button) {
        return AddAction(
            cleanRow, body_, {label, caption, button, "执行", 44},
            [&] { return box = Edit(body_, boxName, 72); }, 1);
    };
    auto* prefix = cleanUp("标签2", "前缀清除：", "编辑框2", prefixBox_, "按钮2");
    cleanRow->addSpacing(24);
    auto* inner = cleanUp("标签3", "文中清除：", "编辑框3", innerBox_, "按钮9");
    cleanRow->addSpacing(24);
    auto* suffix = cleanUp("标签4", "后缀清除：", "编辑框4", suffixBox_, "按钮10");

    view_ = new QTreeView(body_);
    view_->setObjectName(U("超级列表框1"));
    view_->setModel(grid_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTextElideMode(Qt::ElideRight);
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionsMovable(false);
    view_->header()->setDefaultSectionSize(90);
    view_->setColumnWidth(0, std::max(50, view_->header()->sectionSizeHint(0)));

    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(3, 5, 3, 3);
    layout->addLayout(openRow);
    layout->addLayout(importRow);
    layout->addLayout(cleanRow);
    layout->addWidget(view_, 1);

    connect(open, &QPushButton::clicked, this, &ImportWindow::LoadImportSource);
    connect(importColumn, &QPushButton::clicked, this, &ImportWindow::ImportColumn);
    connect(importRowButton, &QPushButton::clicked, this, &ImportWindow::ImportRow);
    connect(importAll, &QPushButton::clicked, this, &ImportWindow::ImportAll);
    connect(prefix, &QPushButton::clicked, this, &ImportWindow::StripPrefix);
    connect(inner, &QPushButton::clicked, this, &ImportWindow::StripInner);
    connect(suffix, &QPushButton::clicked, this, &ImportWindow::StripSuffix);
    for (QLineEdit* box : {prefixBox_, innerBox_, suffixBox_}) box->installEventFilter(this);

    CheckOffice();
}

ImportWindow::~ImportWindow() = default;

// The office is the program's own; the window only makes sure it runs, as its own instance
// would have been started here.
void ImportWindow::CheckOffice() {
    auto outcome = std::make_shared<int>(0);
    host_.Office().Post(
        [outcome](AutomationBackend* backend) {
            if (!backend) {
                *outcome = 1;
                return false;
            }
            if (backend->IsApplicationStarted()) return true;
            if (!backend->StartApplication()) {
                *outcome = 1;
                return false;
            }
            if (!backend->BindWorkbook()) {
                *outcome = 2;
                return false;
            }
            return true;
        },
        this,
        [this, outcome](bool ok) {
            if (*outcome == 1) host_.GetDialogs().Error(this, U(kNoOfficeMessage));
            if (*outcome == 2) host_.GetDialogs().Error(this, U(kBindFailedMessage));
            emit officeChecked(ok);
        });
}

void ImportWindow::LoadImportSource() {
    if (loading_) return;
    const QString path = host_.GetDialogs().OpenFile(this, QString(), U(kImportFilter));
    if (path.isEmpty()) return;
    pathBox_->setText(path);
    if (IsTextSource(PathOf(path))) {
        LoadText(path);
    } else {
        LoadSheet(path);
    }
}

void ImportWindow::LoadText(const QString& path) {
    ImportTable table;
    const ImportLoadError error = LoadTextSource(PathOf(path), table);
    // The grid is emptied first, so a file that cannot be read leaves column A without rows; the
    // two boxes keep describing the sheet loaded before.
    grid_->SetTable(std::move(table));
    FitColumns();
    if (error == ImportLoadError::TooLarge)
        host_.GetDialogs().Error(this, U(kImportTooLargeMessage));
    emit sourceLoaded(error == ImportLoadError::None);
}

void ImportWindow::LoadSheet(const QString& path) {
    struct SheetLoad {
        ImportTable table;
        SheetBlock block;
        ImportLoadError error = ImportLoadError::NoOffice;
    };
    auto load = std::make_shared<SheetLoad>();
    SetBusy(true);
    // Read on the office thread: the window keeps painting and can be closed meanwhile; the
    // workbook is closed inside the task either way.
    host_.Office().Post(
        [load, file = PathOf(path)](AutomationBackend* backend) {
            if (!backend) return false;
            load->error = LoadSheetSource(*backend, file, load->table, &load->block);
            return load->error == ImportLoadError::None;
        },
        this,
        [this, load](bool) {
            SetBusy(false);
            if (load->error != ImportLoadError::None) {
                host_.GetDialogs().Error(
                    this, U(load->error == ImportLoadError::TooLarge ? kImportTooLargeMessage
                                                                     : kOpenFailedMessage));
                emit sourceLoaded(false);
                return;
            }
            columns_->SetCount(static_cast<int>(load->table.Columns()));
            rows_->SetCount(static_cast<int>(load->table.Rows()));
            grid_->SetTable(std::move(load->table));
            FitColumns();
            columnBox_->setCurrentIndex(0);
            rowBox_->setCurrentIndex(0);
            emit sourceLoaded(true);
        });
}

// Data columns as wide as the texts of the first rows need (the header looks at a bounded number
// of rows), within limits, so that a wide sheet still shows several columns.
void ImportWindow::FitColumns() {
    constexpr int kFitted = 64, kMinWidth = 60, kMaxWidth = 240;
    const int columns = std::min(grid_->columnCount(), kFitted + 1);
    for (int c = 1; c < columns; ++c) {
        view_->resizeColumnToContents(c);
        view_->setColumnWidth(c, std::clamp(view_->columnWidth(c), kMinWidth, kMaxWidth));
    }
}

void ImportWindow::SetBusy(bool busy) {
    loading_ = busy;
    body_->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void ImportWindow::Append(const std::string& text) {
    if (!text.empty()) host_.AppendToSearchText(QString::fromStdString(text));
}

void ImportWindow::ImportColumn() {
    Append(tavolix::ImportColumn(grid_->Table(), columnBox_->currentText().toStdString(),
                                 host_.SearchText().toStdString()));
}

void ImportWindow::ImportRow() {
    Append(tavolix::ImportRow(grid_->Table(), rowBox_->currentText().toStdString(),
                              host_.SearchText().toStdString()));
}

void ImportWindow::ImportAll() {
    Append(tavolix::ImportAll(grid_->Table(), host_.SearchText().toStdString()));
}

void ImportWindow::CleanUp(QLineEdit* box, ImportGridModel::CleanUp operation) {
    const QString text = box->text();
    if (text.isEmpty()) {
        host_.GetDialogs().Error(this, U(kEmptyCleanUpMessage));
        return;
    }
    grid_->Apply(operation, text.toStdString());
}

void ImportWindow::StripPrefix() { CleanUp(prefixBox_, ImportGridModel::CleanUp::Prefix); }
void ImportWindow::StripInner() { CleanUp(innerBox_, ImportGridModel::CleanUp::Inner); }
void ImportWindow::StripSuffix() { CleanUp(suffixBox_, ImportGridModel::CleanUp::Suffix); }

// The suffix box acts on Enter pressed, so holding the key repeats the removal; the prefix and
// inner boxes act once when it is released. A press in any of them goes no further, so the dialog
// never takes it as its own Enter.
bool ImportWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::KeyRelease) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return QDialog::eventFilter(watched, event);
    // The keypad's Enter is the same key; only Ctrl, Shift, Alt and Meta count as modifiers.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (watched == suffixBox_) {
        if (press && plain) StripSuffix();
        return true;
    }
    if (watched == prefixBox_ || watched == innerBox_) {
        if (!press && plain && !key->isAutoRepeat()) {
            if (watched == prefixBox_) {
                StripPrefix();
            } else {
                StripInner();
            }
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tavolix
