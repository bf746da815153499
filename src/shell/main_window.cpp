/*
 * Lays out the main window and turns its menus, buttons, keys and drops into calls on the file
 * list, the result list, the search driver and the office session. The constructor makes the
 * models and actions first, because the views and menus are given them, and applies the stored
 * settings once the widgets exist. Commands handled elsewhere go through a table of handlers,
 * which SetCommandHandler fills and RunCommand reads. A long run reaches the window through the
 * status and progress methods and disables it meanwhile, which is also what holds back a close.
 * Work for the office application is posted to the session together with a callback that learns
 * whether it succeeded.
 */
#include "shell/main_window.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "platform/folder_walk.h"
#include "platform/path_text.h"
#include "search/ui/not_found_window.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/office_session.h"
#include "shell/qt_paths.h"
#include "shell/search_box.h"
#include "shell/search_driver.h"
#include "shell/shell_config.h"
#include "shell/taskbar_progress.h"
#include "version.h"

namespace tavolix {

namespace {

const char* const kStartFailedMessage = "你的计算机上可能没有安装EXCEL程序,程序无法正常工作";
const char* const kBindFailedMessage = "EXCEL程序出错,程序无法正常工作";
const char* const kNormalModeWarning = "普通搜索如果在excel文档中有#VALUE!等错误会导致软件崩溃！";
const char* const kNoBrowserMessage = "无法打开浏览器,请手动访问：";

QString U(const char* text) { return QString::fromUtf8(text); }

// The style's standard icon stands in when the desktop's icon theme has none of that name.
QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name),
                            QApplication::style()->standardIcon(fallback));
}

// True for anything that exists and is not a folder, links followed. A failing stat, for example
// in a folder that may not be entered, counts as no file.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Shows a cell's text (as the list shows it, up to 1,000 characters) as its tooltip when the
// column is too narrow for it.
class ElidedCellToolTips final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Handles tooltip events alone and passes the other help events to the base class. It measures
    // the text with the cell's own font and the style's text area, so the tip follows column width
    // and font without any stored state.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        QStyleOptionViewItem item = option;
        // Fills in the text and font for this index; the option passed in does not carry the
        // cell's text yet.
        initStyleOption(&item, index);
        const QStyle* style = view->style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
        // The gap Qt's common style leaves on each side of an item's text. With a margin of 3, a
        // text 90 pixels wide needs 96, so a text area of 95 shows the tip and one of 96 does not.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int needed = item.fontMetrics.horizontalAdvance(item.text) + 2 * margin;
        if (item.text.isEmpty() || needed <= textRect.width()) {
            // Takes away a tip that may still be up from a neighbouring cell.
            QToolTip::hideText();
            return true;
        }
        // The shown text, already cut to a bounded length (ShownText).
        QToolTip::showText(event->globalPos(), item.text, view->viewport(), option.rect);
        return true;
    }
};

// Shows a flat table in a tree view, without branches or expanding. `widths` holds one entry per
// column from the left. The view does not own the model, so the caller keeps it alive.
QTreeView* MakeListView(QWidget* parent, const char* name, QAbstractItemModel* model,
                        std::initializer_list<int> widths) {
    auto* view = new QTreeView(parent);
    view->setObjectName(U(name));
    // Set before the widths below: without a model the header has no sections to measure or
    // resize.
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // Lets the view take one row's height for all of them instead of measuring each row, which a
    // list of hundreds of thousands of rows depends on.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes the view emit customContextMenuRequested, which BuildCentral connects to the popups.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setTextElideMode(Qt::ElideRight);
    // The last column takes what the window gives beyond the others; a double-click on a
    // divider fits the column before it to its texts (QTreeView's own).
    view->header()->setStretchLastSection(true);
    view->header()->setSectionsMovable(false);
    // The given widths, or more where the caption would be cut.
    int column = 0;
    // A width of 50 whose caption asks for 62 becomes 62; one whose caption asks for 40 stays 50.
    for (int width : widths) {
        view->setColumnWidth(column, std::max(width, view->header()->sectionSizeHint(column)));
        ++column;
    }
    return view;
}

QAction* AddItem(QMenu* menu, const char* caption) { return menu->addAction(U(caption)); }

}  // namespace

// dialogs_ and settings_ are built from config_, not from the moved-from parameter, so config_
// must stay declared ahead of them in the class. Without dialogs in the configuration the Qt ones
// are used.
MainWindow::MainWindow(ShellConfig config, QWidget* parent)
    : QMainWindow(parent),
      config_(std::move(config)),
      dialogs_(config_.dialogs ? config_.dialogs : std::make_shared<QtDialogs>()),
      settings_(config_.settingsPath) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Tavolix"));
    move(50, 50);
    resize(776, 570);

    smartIcon_ = ThemeIcon("system-search", QStyle::SP_FileDialogContentsView);
    normalIcon_ = ThemeIcon("x-office-spreadsheet", QStyle::SP_FileDialogDetailedView);
    setWindowIcon(ThemeIcon("x-office-spreadsheet", QStyle::SP_FileDialogDetailedView));

    office_ = new OfficeSession(config_.automation, this);
    driver_ = std::make_unique<SearchDriver>(*this);
    runs_ = new LongRun(*this, this);
    // Both models must exist before BuildCentral, which hands their pointers to the views.
    fileModel_ = new FileListModel(this);
    resultModel_ = new ResultListModel(this);

    // BuildMenus adds the actions made here to its menus, so this call comes first.
    BuildActions();
    BuildMenus();
    BuildToolbar();
    BuildCentral();

    auto* bar = statusBar();
    bar->setObjectName(U("状态条1"));
    // Room below the parts, so that the frame a style draws around each part ends inside the
    // window, and texts that keep off the frame's lines.
    bar->setContentsMargins(0, 0, 0, 2);
    status0_ = new QLabel(U("就绪"));
    status0_->setObjectName(QStringLiteral("statusPart0"));
    status0_->setFixedWidth(88);
    status1_ = new QLabel;
    status1_->setObjectName(QStringLiteral("statusPart1"));
    // A long path must not widen the window.
    status1_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status1_->setMinimumWidth(1);
    for (QLabel* part : {status0_, status1_}) part->setContentsMargins(3, 0, 3, 0);
    bar->addWidget(status0_);
    // The stretch gives this part the width left over by the fixed first part and the progress
    // bar.
    bar->addWidget(status1_, 1);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setFixedWidth(220);
    progress_->setTextVisible(true);
    progress_->hide();
    bar->addPermanentWidget(progress_);
    taskbar_ = std::make_unique<TaskbarProgress>();

    // Startup: the office starts in the background; drops are taken everywhere on the window;
    // the stored options are applied to the menu items.
    StartOffice();
    setAcceptDrops(true);
    // Needs the mode button, so it runs after BuildCentral.
    ApplyStoredSettings();
    RegisterPartCommands(*this);
    if (!config_.startPaths.empty()) {
        // Once the window shows, so that a big tree's walk is seen as it goes.
        QTimer::singleShot(0, this, [this] { AddPaths(config_.startPaths); });
    }
}

MainWindow::~MainWindow() {
    // The box loses the focus while the widgets are taken down, when this is no MainWindow any
    // more.
    searchBox_->disconnect(this);
    // Covers a window destroyed without having been closed. After an accepted close this is the
    // second call, so Shutdown must bear being called twice.
    office_->Shutdown();
}

// Creates the actions as children of the window; the menus only refer to them. The slots hang on
// triggered, which fires for a user's choice but not for setChecked, so setting a check mark from
// code neither stores anything nor opens a box.
void MainWindow::BuildActions() {
    addFile_ = new QAction(U("添加文件"), this);
    addFolder_ = new QAction(U("添加文件夹"), this);
    openRecord_ = new QAction(U("打开记录"), this);
    saveRecord_ = new QAction(U("保存记录"), this);
    quit_ = new QAction(U("关闭"), this);
    connect(addFile_, &QAction::triggered, this, &MainWindow::AddFile);
    connect(addFolder_, &QAction::triggered, this, &MainWindow::AddFolder);
    connect(openRecord_, &QAction::triggered, this,
            [this] { RunCommand(ShellCommand::OpenRecord); });
    connect(saveRecord_, &QAction::triggered, this,
            [this] { RunCommand(ShellCommand::SaveRecord); });
    connect(quit_, &QAction::triggered, this, &QWidget::close);

    // `key` is kept as a view for the life of the action, so it must refer to text that lasts that
    // long, like the key constants. The `checked` value holds only until ApplyStoredSettings
    // replaces it.
    auto toggle = [this](const char* caption, bool checked, std::string_view key) {
        auto* action = new QAction(U(caption), this);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this,
                [this, action, key] { ToggleOption(action, key); });
        return action;
    };
    single_ = toggle("单一搜索", false, kKeySingleSearch);
    exact_ = toggle("完全匹配", false, kKeyExactMatch);
    ignoreCase_ = toggle("不区分大小写", true, kKeyIgnoreCase);
    wholeRow_ = toggle("整行输出", false, kKeyWholeRow);

    smart_ = new QAction(smartIcon_, U("智能搜索"), this);
    normal_ = new QAction(normalIcon_, U("普通搜索"), this);
    // The two modes are in no action group. ChooseMode sets both marks itself, which also puts the
    // mark back when the mode already in use is clicked and Qt has just unchecked it.
    smart_->setCheckable(true);
    normal_->setCheckable(true);
    connect(smart_, &QAction::triggered, this, [this] { ChooseMode(true); });
    connect(normal_, &QAction::triggered, this, [this] { ChooseMode(false); });
}

// Fills the menu bar and then makes four popups that do not hang on the bar; they open through
// PopUp at the place of a click. Each menu gets an object name, on the bar the same as its title.
void MainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();
    auto addMenu = [&](const char* title) {
        QMenu* menu = bar->addMenu(U(title));
        menu->setObjectName(U(title));
        return menu;
    };
    QMenu* open = addMenu("打开");
    open->addAction(addFile_);
    open->addAction(addFolder_);
    open->addSeparator();
    open->addAction(openRecord_);
    open->addAction(saveRecord_);
    open->addSeparator();
    open->addAction(quit_);

    QMenu* options = addMenu("选项");
    options->addAction(single_);
    options->addAction(exact_);
    options->addAction(ignoreCase_);
    options->addSeparator();
    options->addAction(wholeRow_);

    QMenu* advanced = addMenu("高级");
    connect(AddItem(advanced, "按条件搜索"), &QAction::triggered, this,
            [this] { RunCommand(ShellCommand::AdvancedSearch); });

    QMenu* about = addMenu("关于");
    connect(AddItem(about, "帮助"), &QAction::triggered, this,
            [this] { dialogs_->Info(this, U(TAVOLIX_HELP_TEXT)); });
    connect(AddItem(about, "信息"), &QAction::triggered, this, [this] {
        dialogs_->Info(this, U("软件版本：Tavolix " TAVOLIX_VERSION_TEXT
                               "\n作者：" TAVOLIX_AUTHOR_TEXT "\n网站：" TAVOLIX_WEBSITE_URL));
    });

    QMenu* support = addMenu("服务支持");
    connect(AddItem(support, "教程专区"), &QAction::triggered, this,
            [this] { OpenUrl(TAVOLIX_TUTORIAL_URL); });
    connect(AddItem(support, "官网主页"), &QAction::triggered, this,
            [this] { OpenUrl(TAVOLIX_HOME_URL); });
    connect(AddItem(support, "淘宝店"), &QAction::triggered, this,
            [this] { OpenUrl(TAVOLIX_SHOP_URL); });
    support->addSeparator();
    connect(AddItem(support, "联系我们"), &QAction::triggered, this, [this] {
        dialogs_->Info(this, U("邮箱：" TAVOLIX_CONTACT_EMAIL "\n" TAVOLIX_CONTACT_IM));
    });

    // The hidden popups.
    editPopup_ = new QMenu(this);
    editPopup_->setObjectName(U("编辑框右键菜单"));
    // searchBox_ does not exist yet at this point, as BuildCentral makes it later. The lambda
    // captures the window and reads the member only when the item is chosen.
    connect(AddItem(editPopup_, "添加隔符"), &QAction::triggered, this,
            [this] { searchBox_->AppendSeparator(); });
    editPopup_->addSeparator();
    connect(AddItem(editPopup_, "清空"), &QAction::triggered, this,
            [this] { searchBox_->clear(); });

    filePopup_ = new QMenu(this);
    filePopup_->setObjectName(U("超级框"));
    connect(AddItem(filePopup_, "添加"), &QAction::triggered, this, &MainWindow::AddFile);
    connect(AddItem(filePopup_, "移除"), &QAction::triggered, this,
            &MainWindow::RemoveSelectedFiles);
    connect(AddItem(filePopup_, "全部移除"), &QAction::triggered, this,
            &MainWindow::RemoveAllFiles);
    filePopup_->addSeparator();
    connect(AddItem(filePopup_, "全选"), &QAction::triggered, this, &MainWindow::SelectAllFiles);

    modePopup_ = new QMenu(this);
    modePopup_->setObjectName(U("搜索模式"));
    // The mode button opens this popup, and the check marks on the two actions show which mode is
    // in use.
    modePopup_->addAction(smart_);
    modePopup_->addAction(normal_);
    modePopup_->setStyleSheet(QStringLiteral("QMenu { icon-size: 20px; }"));

    resultPopup_ = new QMenu(this);
    resultPopup_->setObjectName(U("右键菜单"));
    connect(AddItem(resultPopup_, "复制整条记录"), &QAction::triggered, this,
            &MainWindow::CopyWholeRecord);
    connect(AddItem(resultPopup_, "复制内容信息"), &QAction::triggered, this,
            &MainWindow::CopyContentInfo);
}

// Builds the toolbar from a table: a caption, a theme icon with its fallback, and the function to
// run. A new button needs only a new entry, but the conversion must stay the last one.
void MainWindow::BuildToolbar() {
    toolbar_ = addToolBar(U("工具条1"));
    toolbar_->setObjectName(U("工具条1"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Keeps the main window's own toolbar menu, which could hide the toolbar, from opening on a
    // right click here.
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    struct Button {
        const char* caption;
        const char* icon;
        QStyle::StandardPixmap fallback;
        std::function<void()> run;
    };
    const Button buttons[] = {
        {"清空记录", "edit-clear", QStyle::SP_DialogResetButton, [this] { ClearResults(); }},
        {"导入搜索内容", "document-import", QStyle::SP_DialogOpenButton,
         [this] { RunCommand(ShellCommand::ImportTerms); }},
        {"输出未找到", "edit-find", QStyle::SP_MessageBoxQuestion, [this] { ShowNotFound(); }},
        {"导出搜索结果", "document-save-as", QStyle::SP_DialogSaveButton,
         [this] { RunCommand(ShellCommand::ExportResults); }},
        {"表格批量转TXT", "text-x-generic", QStyle::SP_FileIcon,
         [this] { RunCommand(ShellCommand::ConvertToText); }},
    };
    for (const auto& b : buttons) {
        QAction* action = toolbar_->addAction(ThemeIcon(b.icon, b.fallback), U(b.caption));
        // The connection keeps its own copy of the function, so the local table may go away when
        // this method returns.
        connect(action, &QAction::triggered, this, b.run);
    }
    // The conversion button has no tooltip.
    convertButton_ = toolbar_->widgetForAction(toolbar_->actions().back());
    // The button was found as the widget of the last action. The event filter is needed as well,
    // since Qt takes a tool button's tooltip from its action again whenever the action changes.
    convertButton_->setToolTip(QString());
    convertButton_->installEventFilter(this);
}

// Stacks a 24-pixel space over a row with the file list at a fixed width on the left and the
// result list taking the rest. The strip with the search box is a child of the same widget but in
// no layout, so PlaceStrip positions it by hand.
void MainWindow::BuildCentral() {
    central_ = new QWidget(this);
    central_->setObjectName(QStringLiteral("central"));
    setCentralWidget(central_);
    auto* column = new QVBoxLayout(central_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    // The strip itself floats over this space so that the search box can open over the lists.
    stripSpace_ = new QWidget(central_);
    // Must equal the folded height in PlaceStrip, or the strip would cover the lists' headers or
    // leave a gap above them.
    stripSpace_->setFixedHeight(24);
    column->addWidget(stripSpace_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    auto* left = new QWidget(central_);
    // The two columns of the file list, 50 + 180 = 230 pixels, just fit in.
    left->setFixedWidth(232);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    fileView_ = MakeListView(left, "超级列表框2", fileModel_, {50, 180});
    fileView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    leftColumn->addWidget(fileView_, 1);
    auto* buttons = new QWidget(left);
    buttons->setFixedHeight(44);
    struct IconButton {
        const char* name;
        int left;
        int iconSize;
        const char* icon;
        QStyle::StandardPixmap fallback;
        const char* tip;
        void (MainWindow::*run)();
    };
    const IconButton iconButtons[] = {
        {"超级按钮1", 16, 32, "document-new", QStyle::SP_FileIcon, "添加文件",
         &MainWindow::AddFile},
        {"超级按钮2", 70, 32, "folder-new", QStyle::SP_DirIcon, "添加文件夹",
         &MainWindow::AddFolder},
        {"超级按钮3", 126, 32, "list-remove", QStyle::SP_DialogCancelButton, "移除",
         &MainWindow::RemoveSelectedFiles},
        {"超级按钮4", 182, 24, "edit-delete", QStyle::SP_TrashIcon, "全部移除",
         &MainWindow::RemoveAllFiles},
    };
    // The bound must match the table above and the size of iconButtons_.
    for (int i = 0; i < 4; ++i) {
        const auto& b = iconButtons[i];
        auto* button = new QToolButton(buttons);
        button->setObjectName(U(b.name));
        // Placed by hand, not by a layout: 4 + 36 = 40 stays inside the height of 44, and the last
        // button ends at 182 + 36 = 218 of 232.
        button->setGeometry(b.left, 4, 36, 36);
        button->setIcon(ThemeIcon(b.icon, b.fallback));
        button->setIconSize(QSize(b.iconSize, b.iconSize));
        button->setToolTip(U(b.tip));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, b.run);
        iconButtons_[i] = button;
    }
    leftColumn->addWidget(buttons);
    row->addWidget(left);
    resultView_ = MakeListView(central_, "超级列表框1", resultModel_, {50, 80, 80, 80, 80, 70, 90});
    // CurrentResultRow relies on there being at most one selected row.
    resultView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A view does not own its delegate, so the view is passed as the parent to have it deleted
    // along.
    resultView_->setItemDelegate(new ElidedCellToolTips(resultView_));
    row->addWidget(resultView_, 1);
    column->addLayout(row, 1);

    strip_ = new QFrame(central_);
    strip_->setObjectName(U("图片框1"));
    strip_->setAutoFillBackground(true);
    modeButton_ = new QToolButton(strip_);
    modeButton_->setObjectName(U("图形按钮3"));
    modeButton_->setIconSize(QSize(20, 20));
    modeButton_->setAutoRaise(true);
    searchBox_ = new SearchBox(strip_);
    searchButton_ = new QToolButton(strip_);
    searchButton_->setObjectName(U("图形按钮1"));
    searchButton_->setIcon(ThemeIcon("system-search", QStyle::SP_FileDialogContentsView));
    searchButton_->setIconSize(QSize(20, 20));
    searchButton_->setAutoRaise(true);
    connect(modeButton_, &QToolButton::clicked, this, [this] {
        dialogs_->PopUp(modePopup_, modeButton_->mapToGlobal(QPoint(0, modeButton_->height())));
    });
    connect(searchButton_, &QToolButton::clicked, this, &MainWindow::StartSearch);
    connect(searchBox_, &SearchBox::searchRequested, this, &MainWindow::StartSearch);
    // Requests for the state already shown are dropped, so the text does not jump back to its
    // first line again.
    connect(searchBox_, &SearchBox::growRequested, this, [this](bool grown) {
        if (grown != grown_) SetSearchBoxGrown(grown);
    });
    connect(searchBox_, &SearchBox::contextMenuRequested, this,
            [this](const QPoint& pos) { dialogs_->PopUp(editPopup_, pos); });
    // Files dropped on the search box take the same way as those dropped elsewhere on the window.
    connect(searchBox_, &SearchBox::filesDropped, this, &MainWindow::TakeDroppedPaths);
    central_->installEventFilter(this);
    strip_->installEventFilter(this);
    PlaceStrip();

    // Bound to the file list itself: Delete removes files only while that list has the focus and
    // still edits text in the search box.
    auto* removeKey =
        new QShortcut(QKeySequence::Delete, fileView_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(removeKey, &QShortcut::activated, this, &MainWindow::RemoveSelectedFiles);
    // For a scrolling view the position is relative to the viewport, not the whole widget; mapping
    // it from the view would shift the popup by the height of the header.
    connect(fileView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        dialogs_->PopUp(filePopup_, fileView_->viewport()->mapToGlobal(pos));
    });
    connect(resultView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowResultPopup(resultView_->viewport()->mapToGlobal(pos));
    });
    connect(resultView_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenFoundCell(index.row()); });
}

// Lays the strip over its reserved space at the full width of the central widget. Grown, it is 205
// pixels high and reaches down over the lists, so it must be raised above them.
void MainWindow::PlaceStrip() {
    if (!strip_) return;
    strip_->setGeometry(0, stripSpace_->y(), central_->width(), grown_ ? 205 : 24);
    strip_->raise();
}

// The search box takes what the two buttons leave. At a width of 776 it runs from 27 to 751 (776 -
// 52 = 724 wide) and the search button starts at 753. The box never gets narrower than 20. Grown,
// it ends at 2 + 200 = 202 of the strip's 205.
void MainWindow::PlaceStripChildren() {
    const int w = strip_->width();
    modeButton_->setGeometry(1, 1, 20, 20);
    searchBox_->setGeometry(27, 2, std::max(20, w - 52), grown_ ? 200 : 20);
    searchButton_->setGeometry(w - 23, 1, 20, 20);
}

void MainWindow::SetSearchBoxGrown(bool grown) {
    // Set first, because both placing methods read it for their heights.
    grown_ = grown;
    // One line high, a scroll bar would only hide the text.
    searchBox_->setVerticalScrollBarPolicy(grown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    PlaceStrip();
    // Called directly as well, since a strip that is not visible yet gets its resize event only
    // later.
    PlaceStripChildren();
    if (!grown) searchBox_->ShowFirstLine();
}

// Keeps the floating strip in step with the layout: a change of the central widget places the
// strip, and the strip's own resize places its children. These events still go on to the base
// class; only the conversion button's tooltip event is swallowed.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == central_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        PlaceStrip();
    else if (watched == strip_ && event->type() == QEvent::Resize)
        PlaceStripChildren();
    else if (watched == convertButton_ && event->type() == QEvent::ToolTip)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Posts the start of the office application and the binding of a workbook, in that order. Both
// lambdas share `outcome`, which tells the callback which step failed: 1 for no backend or a
// failed start, 2 for a failed binding, 0 for neither. The shared pointer keeps it alive after
// this method has returned.
void MainWindow::StartOffice() {
    auto outcome = std::make_shared<int>(0);
    office_->Post(
        [outcome](AutomationBackend* backend) {
            if (!backend || !backend->StartApplication()) {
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
            // Set after a failure too: it says that the attempt is over, not that it worked.
            startupDone_ = true;
            if (*outcome == 1) dialogs_->Error(this, U(kStartFailedMessage));
            if (*outcome == 2) dialogs_->Error(this, U(kBindFailedMessage));
            emit startupFinished(ok);
        });
}

// Takes the check marks from the stored settings. It does not go through ChooseMode, so a stored
// normal mode brings up no warning at startup and nothing is written back.
void MainWindow::ApplyStoredSettings() {
    single_->setChecked(settings_.ReadOption(kKeySingleSearch));
    exact_->setChecked(settings_.ReadOption(kKeyExactMatch));
    ignoreCase_->setChecked(settings_.ReadOption(kKeyIgnoreCase));
    wholeRow_->setChecked(settings_.ReadOption(kKeyWholeRow));
    // A second copy of the check mark, which setChecked does not update; ToggleOption keeps it in
    // step later.
    ignoreCaseFlag_ = ignoreCase_->isChecked();
    const bool smart = settings_.ReadSmartMode();
    ShowModeIcon(smart);
    normal_->setChecked(!smart);
    smart_->setChecked(smart);
}

void MainWindow::ToggleOption(QAction* action, std::string_view key) {
    // Qt has already flipped the check mark; the new state is what is stored.
    const bool on = action->isChecked();
    settings_.WriteOption(key, on);
    if (action == ignoreCase_) ignoreCaseFlag_ = on;
}

// Sets icon, both check marks and the stored value together, so that they cannot disagree. The
// warning comes last, when the normal mode is already in force; it informs and does not ask.
void MainWindow::ChooseMode(bool smart) {
    ShowModeIcon(smart);
    normal_->setChecked(!smart);
    smart_->setChecked(smart);
    settings_.Write(kKeyMode, smart ? kModeSmartValue : kModeNormalValue);
    if (!smart) dialogs_->Info(this, U(kNormalModeWarning));
}

void MainWindow::ShowModeIcon(bool smart) {
    modeButton_->setIcon(smart ? smartIcon_ : normalIcon_);
    modeButton_->setToolTip(smart ? U("智能搜索") : U("普通搜索"));
}

void MainWindow::OpenUrl(const char* url) {
    // When no browser opens, the box shows the address so that the user can enter it by hand.
    if (!dialogs_->OpenUrl(U(url))) dialogs_->Error(this, U(kNoBrowserMessage) + "\n" + U(url));
}

// A later handler for the same command replaces the earlier one.
void MainWindow::SetCommandHandler(ShellCommand command, std::function<void()> handler) {
    handlers_[command] = std::move(handler);
}

// A command without a handler, or with an empty one, does nothing.
void MainWindow::RunCommand(ShellCommand command) {
    auto it = handlers_.find(command);
    if (it != handlers_.end() && it->second) it->second();
}

void MainWindow::SetStatus(int part, const QString& text) {
    (part == 0 ? status0_ : status1_)->setText(text);
}

QString MainWindow::StatusText(int part) const { return (part == 0 ? status0_ : status1_)->text(); }

// Shows the same fraction in the window's bar and in the taskbar. With 3 of 12 files done it is
// 0.25, so the bar stands at 262,144 of 1,048,576 and reads "文件 3/12"; with 5 rows found ",已找到 5
// 条" follows.
void MainWindow::SetProgress(const RunProgress& progress) {
    // The bar counts in int; a fraction of 2^20 steps is as fine as any bar can show.
    constexpr double kSteps = 1 << 20;
    const std::size_t total = progress.filesTotal;
    // A total of zero gives an empty bar instead of a division by zero, and more files done than
    // counted still give a full bar, not an overflowing one.
    const double fraction =
        total == 0 ? 0.0 : std::min(1.0, static_cast<double>(progress.filesDone) / total);
    progress_->setRange(0, static_cast<int>(kSteps));
    progress_->setValue(static_cast<int>(fraction * kSteps));
    QString text = total == 0 ? U("文件 %1").arg(progress.filesDone)
                              : U("文件 %1/%2").arg(progress.filesDone).arg(total);
    if (progress.rowsFound > 0) text += U(",已找到 %1 条").arg(progress.rowsFound);
    progress_->setFormat(text);
    progress_->setToolTip(text);
    progress_->show();
    taskbar_->Show(fraction);
}

void MainWindow::EndProgress() {
    progress_->hide();
    progress_->reset();
    taskbar_->Hide();
}

QString MainWindow::SearchText() const { return searchBox_->Text(); }

void MainWindow::SetSearchText(const QString& text) { searchBox_->SetText(text); }

void MainWindow::FocusResultList() {
    // Folded explicitly: while the window is disabled the focus may not move.
    SetSearchBoxGrown(false);
    resultView_->setFocus();
}

int MainWindow::RunModal(QDialog& window) {
    // Emitted before exec, which blocks until the window closes; a listener could not reach the
    // open window otherwise.
    emit modalWindowOpened(&window);
    return window.exec();
}

// A factory from the configuration goes first; without one each call of the returned function
// makes a new reader backend.
TableBackendFactory MainWindow::TableBackends() const {
    if (config_.tableBackend) return config_.tableBackend;
    return [] { return std::make_unique<ReaderTableBackend>(); };
}

void MainWindow::AppendToSearchText(const QString& text) {
    searchBox_->SetText(searchBox_->Text() + text);
}

// Takes a snapshot of the check marks, so later clicks do not change the options already handed
// out. With neither mode checked `mode` still says Normal, so hasMode must be read first.
SearchOptions MainWindow::CurrentOptions() const {
    SearchOptions options;
    options.hasMode = smart_->isChecked() || normal_->isChecked();
    options.mode = smart_->isChecked() ? SearchMode::Smart : SearchMode::Normal;
    options.exactMatch = exact_->isChecked();
    options.ignoreCase = ignoreCase_->isChecked();
    options.singleSearch = single_->isChecked();
    options.wholeRow = wholeRow_->isChecked();
    return options;
}

void MainWindow::AddFile() {
    const QString path = dialogs_->OpenFile(this, QString(), U(kSpreadsheetFilter));
    // An empty path means that the dialog was cancelled. A chosen file is added without the name
    // test that AddPaths and TakeDroppedPaths make.
    if (path.isEmpty()) return;
    fileModel_->Append(PathOf(path));
}

void MainWindow::AddFolder() {
    QString folder = dialogs_->Folder(this, U("选择文件夹"));
    if (folder.isEmpty()) return;
    const std::string root = PathOf(folder);
    dialogs_->Beep();
    // Yes walks the whole tree, with progress shown; no adds what ListFolderSpreadsheets returns
    // in one go.
    if (!dialogs_->Question(this, U("是否进行全目录搜索"))) {
        fileModel_->Append(ListFolderSpreadsheets(root));
        return;
    }
    AddFolderTree(root);
}

// Walks the tree on the GUI thread and collects paths in `batch`, which goes to the list about
// every 100 ms. Timers and queued calls can run in between, so nothing here may rely on the window
// staying unchanged during the walk.
void MainWindow::AddFolderTree(const std::string& root) {
    SetStatus(0, U("正在搜索..."));
    // A big tree takes a while: rows and the status are shown in batches and the window repaints,
    // but takes no input until the walk is done.
    std::vector<std::string> batch;
    std::string lastFolder;
    QElapsedTimer sinceShown;
    sinceShown.start();
    auto show = [&]() {
        fileModel_->Append(std::move(batch));
        // A moved-from vector has no guaranteed content; clearing it makes it fit for the next
        // batch.
        batch.clear();
        SetStatus(1, ShownPath(lastFolder));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Restarted after the repaint, so a slow repaint does not use up the time until the next
        // one.
        sinceShown.restart();
    };
    WalkFolderTree(root, [&](const std::string& path, const std::string& inFolder) {
        batch.push_back(path);
        lastFolder = inFolder;
        // Looked at only when the walk reports a path, so a long stretch without one shows nothing
        // new.
        if (sinceShown.elapsed() > 100) show();
    });
    // Delivers the paths collected since the last batch, which would be lost otherwise.
    show();
    SetStatus(0, U("就绪"));
    SetStatus(1, QString());
}

// Folders are walked whole without asking. Where stat fails the name alone decides, so a missing
// path with a spreadsheet's name is still added.
void MainWindow::AddPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            AddFolderTree(path);
        else if (IsSpreadsheetName(path))
            fileModel_->Append(path);
    }
}

// Tests names only and walks no folder itself. The kept paths are added in a single call.
void MainWindow::TakeDroppedPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& p : paths)
        if (IsSpreadsheetName(p)) kept.push_back(p);
    fileModel_->Append(std::move(kept));
}

void MainWindow::RemoveSelectedFiles() {
    // Row numbers are copied out first, since removing rows changes the selection they are read
    // from. Their order does not matter to Remove.
    std::vector<int> rows;
    for (const QModelIndex& index : fileView_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    fileModel_->Remove(std::move(rows));
}

void MainWindow::RemoveAllFiles() { fileModel_->Clear(); }

void MainWindow::SelectAllFiles() { fileView_->selectAll(); }

// Returns -1 when nothing is selected; callers test for that before they use Row, which checks no
// bounds.
int MainWindow::CurrentResultRow() const {
    const QModelIndexList rows = resultView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void MainWindow::ShowResultPopup(const QPoint& globalPos) {
    if (CurrentResultRow() < 0) return;
    dialogs_->PopUp(resultPopup_, globalPos);
}

// Copies the columns after the row number as one line of text: five values, each followed by a
// separator, then the content, so no separator ends the text. The text is complete before the box
// opens, so the reference into the list is not used afterwards.
void MainWindow::CopyWholeRecord() {
    const int row = CurrentResultRow();
    if (row < 0) return;
    const ResultRow& r = resultModel_->Row(row);
    std::string text;
    for (int column = 1; column <= 5; ++column) {
        // A person pastes this: names and paths as read, like the list shows them.
        const std::string& value = ResultListModel::Column(r, column);
        text += column <= 2 ? PathText(value) : value;
        text += TermSeparator;
    }
    text += r.contentText;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    dialogs_->Info(this, U("复制成功"));
}

void MainWindow::CopyContentInfo() {
    const int row = CurrentResultRow();
    if (row < 0) return;
    // Taken from the stored row, not from the cell, whose shown text is cut to a bounded length.
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(resultModel_->Row(row).contentText));
    dialogs_->Info(this, U("复制成功"));
}

// Shows the cell of a result row in the office application. The sheet number is what stands before
// " (" in sheetRef: "3 (Data)" with the cell "B7" leads to ShowCell(3, "B7"). A row that fails a
// check is passed over silently, without foundCellShown.
void MainWindow::OpenFoundCell(int row) {
    if (row < 0 || row >= resultModel_->rowCount()) return;
    const ResultRow& r = resultModel_->Row(row);
    if (!FileExists(r.filePath)) return;
    // Rows without a sheet and a cell ("-") name no place to show.
    const std::size_t cut = r.sheetRef.find(" (");
    if (cut == std::string::npos || r.cellRef.empty() || r.cellRef == "-") return;
    int sheet = 0;
    const char* begin = r.sheetRef.data();
    const char* end = begin + cut;
    auto [ptr, ec] = std::from_chars(begin, end, sheet);
    // The whole part before " (" must be a number from 1 up: "3x", "0", an empty part and a value
    // too big for int are all turned away.
    if (ec != std::errc() || ptr != end || sheet < 1) return;
    office_->Post(
        [path = r.filePath, sheet, cell = r.cellRef](AutomationBackend* backend) {
            if (!backend) return false;
            // Starts the application now if it is not running, for example after a failed start at
            // program launch.
            if (!backend->IsApplicationStarted() && !backend->StartApplication()) return false;
            backend->OpenWorkbook(path);
            return backend->ShowCell(sheet, cell);
        },
        this, [this](bool ok) { emit foundCellShown(ok); });
}

void MainWindow::ClearResults() { resultModel_->Clear(); }

void MainWindow::ShowNotFound() {
    // Lives on the stack, which is enough because RunModal returns only after the window has
    // closed.
    NotFoundWindow window(SearchText().toStdString(), resultModel_->Results(), this);
    RunModal(window);
}

void MainWindow::StartSearch() { driver_->Run(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Disabled only while a run goes on: the run must end first.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // Shut down only here, after the check above, so that a refused close leaves the office
    // session working.
    office_->Shutdown();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Without accepting here Qt would send no drop. Any URLs will do at this stage; names are
    // tested after the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = DroppedPaths(*event->mimeData());
    // Accepted even if no path is kept afterwards.
    event->acceptProposedAction();
    TakeDroppedPaths(paths);
}

}  // namespace tavolix
