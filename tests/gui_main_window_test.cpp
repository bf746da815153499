// The main window: layout and resizing, menus and toolbar, startup and closing, the search box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/app_setup.h"
#include "shell/dialogs.h"
#include "shell/list_models.h"
#include "shell/search_box.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

// The separator as a string, so that it can be joined to literals in the expected search texts.
const QString S = QString(QChar(TermSeparator));

TEST_F(GuiTest, WindowShowsItsCaptionsControlsAndMenus) {
    MainWindow& w = Open();
    EXPECT_EQ(w.windowTitle(), "Tavolix");
    EXPECT_EQ(w.size(), QSize(776, 570));

    auto* toolbar = w.findChild<QToolBar*>("工具条1");
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    const std::vector<QString> toolCaptions = {"清空记录", "导入搜索内容", "输出未找到",
                                               "导出搜索结果", "表格批量转TXT"};
    // Asserted and not just expected, because the loop below indexes five actions.
    ASSERT_EQ(toolbar->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        QAction* action = toolbar->actions()[i];
        EXPECT_EQ(action->text(), toolCaptions[static_cast<std::size_t>(i)]);
        EXPECT_FALSE(action->icon().isNull());
        // The first four buttons show their caption as the tooltip; the fifth must have none. The
        // tooltip is read from the button widget, which is what the user hovers over.
        EXPECT_EQ(toolbar->widgetForAction(action)->toolTip(), i < 4 ? action->text() : QString());
    }

    std::vector<QString> titles;
    for (QAction* a : w.menuBar()->actions()) titles.push_back(a->text());
    EXPECT_EQ(titles, (std::vector<QString>{"打开", "选项", "高级", "关于", "服务支持"}));
    const std::pair<const char*, std::vector<QString>> menus[] = {
        {"打开", {"添加文件", "添加文件夹", "-", "打开记录", "保存记录", "-", "关闭"}},
        {"选项", {"单一搜索", "完全匹配", "不区分大小写", "-", "整行输出"}},
        {"高级", {"按条件搜索"}},
        {"关于", {"帮助", "信息"}},
        {"服务支持", {"教程专区", "官网主页", "淘宝店", "-", "联系我们"}},
        {"编辑框右键菜单", {"添加隔符", "-", "清空"}},
        {"超级框", {"添加", "移除", "全部移除", "-", "全选"}},
        {"搜索模式", {"智能搜索", "普通搜索"}},
        {"右键菜单", {"复制整条记录", "复制内容信息"}},
    };
    // Menu bar menus and popups are found the same way, by object name among the window's
    // descendants, so the popups must be owned by the window too.
    for (const auto& [name, items] : menus) {
        auto* menu = w.findChild<QMenu*>(QString::fromUtf8(name));
        ASSERT_TRUE(menu) << name;
        EXPECT_EQ(Captions(menu), items) << name;
    }
    // The popups are not in the menu bar.
    for (const char* popup : {"编辑框右键菜单", "超级框", "搜索模式", "右键菜单"})
        EXPECT_FALSE(w.menuBar()->actions().contains(
            w.findChild<QMenu*>(QString::fromUtf8(popup))->menuAction()));

    for (const char* name :
         {"图片框1", "图形按钮3", "编辑框1", "图形按钮1", "超级列表框2", "超级列表框1", "超级按钮1",
          "超级按钮2", "超级按钮3", "超级按钮4", "状态条1"})
        EXPECT_TRUE(w.findChild<QWidget*>(QString::fromUtf8(name))) << name;
    EXPECT_EQ(Headers(FileView(w)), (std::vector<QString>{"序号", "文件"}));
    EXPECT_EQ(Headers(ResultView(w)),
              (std::vector<QString>{"序号", "文件名称", "文件地址", "工作簿序号",
                                    "存在单元格(供参考)", "存在内容", "内容信息"}));
    EXPECT_EQ(FileView(w)->columnWidth(0), 50);
    EXPECT_EQ(FileView(w)->columnWidth(1), 180);
    EXPECT_EQ(ResultView(w)->columnWidth(6), 90);
    EXPECT_EQ(w.StatusText(0), "就绪");
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_EQ(w.findChild<QLabel*>("statusPart0")->width(), 88);
    // The frame a style draws around each part (one pixel outside it) ends inside the bar, and
    // the texts keep off its lines.
    auto* bar = w.findChild<QStatusBar*>("状态条1");
    // The bar's lower edge is translated into window coordinates and has to coincide with the
    // window's own lower edge.
    EXPECT_EQ(bar->mapTo(&w, QPoint(0, bar->height())).y(), w.height());
    for (const char* part : {"statusPart0", "statusPart1"}) {
        auto* label = w.findChild<QLabel*>(part);
        // The added 1 is the frame's pixel outside the label, and the strict comparison keeps that
        // pixel above the bar's last line.
        EXPECT_LT(label->geometry().bottom() + 1, bar->rect().bottom()) << part;
        EXPECT_GE(label->contentsRect().left(), 2) << part;
        EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height()) << part;
    }
    EXPECT_EQ(SearchEdit(w)->height(), 20);
    EXPECT_EQ(SearchStrip(w)->height(), 24);
    // Nothing was reported at startup with a working office.
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(GuiTest, ResizingWidensTheResultListAndSearchBoxOnly) {
    MainWindow& w = Open();
    // The layout has to come to rest before the sizes are taken, since they are the base of the
    // differences checked after the resize.
    Settle();
    auto* button1 = w.findChild<QToolButton*>("超级按钮1");
    auto* button4 = w.findChild<QToolButton*>("超级按钮4");
    const QRect fileBefore = FileView(w)->geometry();
    const int resultWidth = ResultView(w)->width(), resultHeight = ResultView(w)->height();
    const int boxWidth = SearchEdit(w)->width();
    // Positions are mapped to the window because geometry() is relative to the direct parent,
    // which need not be the same for the buttons and the lists.
    const int buttonTop = button1->mapTo(&w, QPoint()).y();
    const int buttonLeft = button1->mapTo(&w, QPoint()).x();
    EXPECT_GE(buttonTop, FileView(w)->mapTo(&w, QPoint(0, FileView(w)->height())).y());
    EXPECT_LE(button4->mapTo(&w, QPoint(button4->width(), 0)).x(), fileBefore.width());

    // From the opening size of 776 by 570 this adds 224 pixels of width and 230 of height. The
    // result list and the search box must take the whole 224, while both lists take the 230 and
    // the buttons under the file list move down by it.
    w.resize(1000, 800);
    Settle();
    EXPECT_EQ(FileView(w)->width(), fileBefore.width());
    EXPECT_EQ(FileView(w)->height(), fileBefore.height() + 230);
    EXPECT_EQ(ResultView(w)->width(), resultWidth + 224);
    EXPECT_EQ(ResultView(w)->height(), resultHeight + 230);
    EXPECT_EQ(SearchEdit(w)->width(), boxWidth + 224);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).y(), buttonTop + 230);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).x(), buttonLeft);
    // The search button stays 2 pixels to the right of the box, so it moves along as the box
    // widens.
    EXPECT_EQ(SearchButton(w)->mapTo(&w, QPoint()).x(),
              SearchEdit(w)->mapTo(&w, QPoint(SearchEdit(w)->width(), 0)).x() + 2);
    // A long text in the status bar does not widen the window.
    w.SetStatus(1, QString(3000, QLatin1Char('x')));
    Settle();
    EXPECT_EQ(w.width(), 1000);
}

TEST_F(GuiTest, AboutHelpContactAndWebItems) {
    Open();
    for (const char* item : {"帮助", "信息"}) Item("关于", item)->trigger();
    for (const char* item : {"教程专区", "官网主页", "淘宝店", "联系我们"})
        Item("服务支持", item)->trigger();
    auto shown = dialogs_->Take();
    // The six entries follow the trigger order: help, about, three web addresses at 2 to 4, then
    // contact. The indexes below rely on that.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].kind, Shown::Info);
    EXPECT_FALSE(shown[0].text.isEmpty());
    EXPECT_EQ(shown[1].kind, Shown::Info);
    // Only the version line is compared in full. The other two are checked by their labels, so
    // their values may change without touching this test.
    const QStringList about = shown[1].text.split('\n');
    ASSERT_EQ(about.size(), 3);
    EXPECT_EQ(about[0], "软件版本：Tavolix V3.0.0");
    EXPECT_TRUE(about[1].startsWith("作者："));
    EXPECT_TRUE(about[2].startsWith("网站："));
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].kind, Shown::Url);
        EXPECT_TRUE(shown[static_cast<std::size_t>(i)].text.startsWith("http"));
    }
    EXPECT_EQ(shown[5].kind, Shown::Info);
    const QStringList contact = shown[5].text.split('\n');
    ASSERT_EQ(contact.size(), 2);
    EXPECT_TRUE(contact[0].startsWith("邮箱："));
}

TEST_F(GuiTest, AWebItemWithoutABrowserSaysSo) {
    Open();
    // The answer the fake gives when the window asks it to open the address.
    dialogs_->urlOpens = {false};
    Item("服务支持", "淘宝店")->trigger();
    const auto shown = dialogs_->Take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, Shown::Url);
    EXPECT_EQ(shown[1].kind, Shown::Error);
    // The expected message is built from the address just requested, so the user must be shown the
    // same address that failed to open.
    EXPECT_EQ(shown[1].text, "无法打开浏览器,请手动访问：\n" + shown[0].text);
}

// A stand-in for xdg-open that ends with `code`, first in PATH for the life of the object.
class FakeLauncher {
  public:
    // The old PATH is saved before it is changed, and stays behind the new directory so that other
    // programs are still found. The script needs its execute permission, or the search through
    // PATH would pass it over.
    FakeLauncher(const std::string& dir, int code) : path_(qgetenv("PATH")) {
        const std::string script = dir + "/xdg-open";
        WriteBytesTo(script, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(dir) + ":" + path_);
    }
    // Puts the saved PATH back for the tests that follow. The variable belongs to the whole
    // process, so objects that overlap must end in reverse order of creation.
    ~FakeLauncher() { qputenv("PATH", path_); }

  private:
    QByteArray path_;
};

TEST_F(GuiTest, OpeningAnAddressReportsALauncherThatFoundNoBrowser) {
    for (const auto& [code, opened] : {std::pair{0, true}, {3, false}, {4, false}}) {
        // Created anew in each pass with its own directory. Its destructor restores PATH at the
        // end of the pass, so no script from an earlier pass is ever found first.
        FakeLauncher launcher(MakeTempDir(), code);
        // This is the real dialog class and not the fake. Exit code 0 counts as opened, while 3
        // and 4 must come back as false.
        EXPECT_EQ(QtDialogs().OpenUrl("https://example.com/"), opened) << code;
    }
}

TEST(DialogsTest, FileDialogFiltersNameTheirPatternsOnceInQtsForm) {
    // A given filter is caption, bar, patterns, with a double bar between filters. Patterns split
    // by semicolons become a list split by spaces: "TXT文档|*.txt" gives "TXT文档 (*.txt)". If the
    // caption already ends in the same patterns they are not added again, but brackets with other
    // text, as in the CSV case, do not count as patterns. Text without a bar passes through
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Excel文件(*.xls;*.xlsx;*.et)|*.xls;*.xlsx;*.et", "Excel文件(*.xls *.xlsx *.et)"},
        {"方案记录(*.tvrx)|*.tvrx", "方案记录(*.tvrx)"},
        {"TXT文档|*.txt", "TXT文档 (*.txt)"},
        {"TXT文档|*.txt||所有文件|*", "TXT文档 (*.txt);;所有文件 (*)"},
        {"CSV文件(逗号分隔,UTF-8)|*.csv", "CSV文件(逗号分隔,UTF-8) (*.csv)"},
        {"表格(*.xls *.xlsx)|*.xls;*.xlsx", "表格(*.xls *.xlsx)"},
        {"plain", "plain"},
    };
    for (const auto& [given, qt] : cases)
        EXPECT_EQ(ToQtFilter(QString::fromUtf8(given)), QString::fromUtf8(qt)) << given;
}

TEST_F(GuiTest, MessageBoxesAreWideEnoughForTheirTitle) {
    MainWindow& w = Open();
    int width = 0;
    QString title;
    // Queued before the box opens because Info blocks until the box is closed; the timer then
    // fires in the box's own event loop. Accepting the box there is what lets the test go on.
    QTimer::singleShot(0, &w, [&] {
        WaitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        width = box->width();
        title = box->windowTitle();
        box->accept();
    });
    QtDialogs().Info(&w, "好");
    EXPECT_EQ(title, "Tavolix");
    EXPECT_GE(width, MessageBoxWidthFor("Tavolix"));
    // Together with the check above this forms a chain: the box is at least as wide as the
    // computed width, which is at least the title's text width plus 150.
    EXPECT_GE(MessageBoxWidthFor("Tavolix"),
              QFontMetrics(QApplication::font()).horizontalAdvance("Tavolix") + 150);
}

TEST_F(GuiTest, QtsOwnDialogsSpeakChinese) {
    // Asserted because the captions below would otherwise be compared while still untranslated.
    // The buttons are created afterwards, with the translations in place.
    ASSERT_TRUE(InstallQtTranslations(*qApp))
        << "Qt's translations are missing (Debian: qt6-translations-l10n)";
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Open);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), "确定");
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "取消");
    EXPECT_NE(buttons.button(QDialogButtonBox::Open)->text(), "&Open");
    // translate() returns the source text when it finds no translation, so a different result
    // shows that the file dialog's texts are covered too. As with the Open button, the exact
    // wording is left free.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
}

TEST_F(GuiTest, CommandsOfOtherPartsRunTheHandlerRegisteredForThem) {
    MainWindow& w = Open();
    std::vector<ShellCommand> ran;
    // Each handler keeps its own copy of the command, since the loop variable is gone when the
    // handler runs. The commands are listed in the order they are triggered below, so the recorded
    // order also shows that no action runs another's handler.
    for (ShellCommand command :
         {ShellCommand::ImportTerms, ShellCommand::ExportResults, ShellCommand::ConvertToText,
          ShellCommand::OpenRecord, ShellCommand::SaveRecord, ShellCommand::AdvancedSearch})
        w.SetCommandHandler(command, [&ran, command] { ran.push_back(command); });
    const QList<QAction*> tools = w.findChild<QToolBar*>("工具条1")->actions();
    // The buttons at 0 and 2 are left out because none of the registered commands belongs to them.
    for (int i : {1, 3, 4}) tools[i]->trigger();
    Item("打开", "打开记录")->trigger();
    Item("打开", "保存记录")->trigger();
    Item("高级", "按条件搜索")->trigger();
    EXPECT_EQ(ran,
              (std::vector<ShellCommand>{ShellCommand::ImportTerms, ShellCommand::ExportResults,
                                         ShellCommand::ConvertToText, ShellCommand::OpenRecord,
                                         ShellCommand::SaveRecord, ShellCommand::AdvancedSearch}));
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(GuiTest, StartupWithoutAnOfficeReportsOnceAndTheWindowStaysUsable) {
    // Two ways of having no office, an office that cannot start and the fixture's noOffice_
    // setting, must look the same to the user.
    for (bool nullFactory : {false, true}) {
        noOffice_ = nullFactory;
        MainWindow& w = Open(/*canStart=*/false);
        EXPECT_EQ(dialogs_->Take(),
                  (std::vector<Shown>{
                      {Shown::Error, "你的计算机上可能没有安装EXCEL程序,程序无法正常工作"}}));
        EXPECT_TRUE(w.isEnabled());
        dialogs_->files = {"/data/a.xls"};
        w.AddFile();
        EXPECT_EQ(w.Files().rowCount(), 1);
        // Drops what adding the file recorded, so that the next Take() holds only what the search
        // shows.
        dialogs_->Take();
        // The search tries the office again and refuses to run without one.
        Search("abc");
        // The search has its own wording for the missing office, different from the message at
        // startup. The file added above matters: without it the search would stop earlier, at the
        // empty file list.
        EXPECT_EQ(dialogs_->Take(),
                  (std::vector<Shown>{
                      {Shown::Error,
                       "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件"}}));
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.Results().rowCount(), 0);
        // Ends this window before the next pass opens another with the changed setting.
        Close();
    }
}

TEST_F(GuiTest, AWorkbookObjectThatCannotBeBoundIsReported) {
    // Set before Open() because binding is part of the startup. This failure has its own message,
    // distinct from that of an office that does not start.
    log_->bindFails = true;
    MainWindow& w = Open();
    EXPECT_EQ(dialogs_->Take(),
              (std::vector<Shown>{{Shown::Error, "EXCEL程序出错,程序无法正常工作"}}));
    EXPECT_TRUE(w.isEnabled());
}

TEST_F(GuiTest, ClosingTheWindowQuitsTheOffice) {
    MainWindow& w = Open();
    Item("打开", "关闭")->trigger();
    EXPECT_FALSE(w.isVisible());
    // The log is shared with the office's thread, hence the lock. There is no waiting here, so the
    // quit must be finished by the time closing the window returns.
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

TEST_F(GuiTest, ClosingWhileTheOfficeStartsStillQuitsIt) {
    log_->startGate = std::make_shared<Gate>();
    ShellConfig config;
    config.dialogs = dialogs_;
    config.settingsPath = SettingsPath();
    // The workbooks and the log are captured by copy, so the factory does not reach into the
    // fixture from another thread.
    config.automation = [books = books_, log = log_]() -> std::unique_ptr<AutomationBackend> {
        return std::make_unique<RecordingAutomation>(books, true, log);
    };
    auto window = std::make_unique<MainWindow>(std::move(config));
    window->show();
    // Closing must fall into the middle of the start, so the test first waits until the start has
    // begun and is held at the gate.
    WaitUntil([&] { return log_->starting.load(); });
    // The gate has to be opened from another thread, since close() blocks this one until the start
    // ends. The pause gives close() time to begin waiting before that happens.
    std::thread opener([gate = log_->startGate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->Open();
    });
    window->close();  // waits for the start, then quits
    // Joined before the test ends, because destroying a thread that is still joinable terminates
    // the program.
    opener.join();
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

// ---------------------------------------------------------------------------------------------
// Search box

TEST_F(GuiTest, SearchBoxOpensOverTheListsForTheUsersOwnFocusOnly) {
    MainWindow& w = Open();
    w.activateWindow();
    // Asserted because a widget receives keyboard focus only in an active window, and the steps
    // below depend on focus changes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    SearchBox* box = SearchEdit(w);
    // True only when box and strip both have their open sizes, 200 and 205. Anything else must be
    // exactly the folded pair, 20 and 24, so a half-open state fails here and is not taken for
    // folded.
    auto grown = [&] {
        Settle();
        if (box->height() == 200 && SearchStrip(w)->height() == 205) return true;
        EXPECT_EQ(box->height(), 20);
        EXPECT_EQ(SearchStrip(w)->height(), 24);
        return false;
    };
    const QPoint filesAt = FileView(w)->mapTo(&w, QPoint());

    // A click into the box opens it over the lists, without pushing them down.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(box->hasFocus());
    EXPECT_TRUE(grown());
    const QRect strip(SearchStrip(w)->mapTo(&w, QPoint()), SearchStrip(w)->size());
    // Overlapping the file list while the list keeps its old position shows that the strip lies on
    // top and takes no room in the layout.
    EXPECT_TRUE(strip.intersects(QRect(filesAt, FileView(w)->size())));
    EXPECT_EQ(FileView(w)->mapTo(&w, QPoint()), filesAt);
    // Any other control taking the focus folds it, the lists it covered included.
    QTest::mouseClick(FileView(w)->viewport(), Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_FALSE(box->hasFocus());
    EXPECT_FALSE(grown());

    // Tab from the mode button, and Shift+Tab from the search button.
    ModeButton(w)->setFocus();
    // Real key presses are used because Qt passes on the reason for a focus change, and Tab and
    // Backtab have reasons of their own, unlike a plain setFocus().
    QTest::keyClick(ModeButton(w), Qt::Key_Tab);
    ASSERT_TRUE(box->hasFocus());
    EXPECT_TRUE(grown());
    SearchButton(w)->setFocus();
    EXPECT_FALSE(grown());
    QTest::keyClick(SearchButton(w), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(box->hasFocus());
    EXPECT_TRUE(grown());

    // A dialog takes the focus and gives it back: the box stays folded, so that a click aimed at
    // the lists reaches them.
    QDialog dialog(&w);
    // Runs inside exec(), which returns only once the dialog is accepted. Waiting until the dialog
    // is active makes sure that the main window really lost the focus and has to get it back.
    QTimer::singleShot(0, &dialog, [&] {
        WaitUntil([&] { return dialog.isActiveWindow(); });
        dialog.accept();
    });
    dialog.exec();
    EXPECT_FALSE(grown());
    // The window becomes active again (a window manager does this by itself).
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(box->hasFocus());
    EXPECT_FALSE(grown());
    // Focus given by the program is no reason to open it either.
    FileView(w)->setFocus();
    // Without an argument setFocus() reports Qt::OtherFocusReason, which separates it from the
    // mouse and Tab cases above.
    box->setFocus();
    EXPECT_FALSE(grown());
    // A click into the folded box that has the focus opens it.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(grown());
    // So does a right-click, and the box's own menu keeps it open.
    FileView(w)->setFocus();
    EXPECT_FALSE(grown());
    dialogs_->popupChoices = {""};
    // The context menu event is sent by hand between press and release. The box has to open on the
    // press and stay open while the menu takes over.
    QTest::mousePress(box->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            box->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box->viewport(), &event);
    QTest::mouseRelease(box->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(grown());
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Popup, "编辑框右键菜单"}}));
}

TEST_F(GuiTest, TheFoldedSearchBoxShowsTheFirstLineOfALongListWhole) {
    MainWindow& w = Open();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    SearchBox* box = SearchEdit(w);
    // The search refuses an empty file list, so it needs an entry here. The file is never created
    // by this test.
    w.Files().Append(dir_ + "/gone.xlsx");
    QStringList lines;
    for (int i = 1; i <= 60; ++i) lines << QString("ID-%1").arg(i);
    // One line fits the one-line box.
    EXPECT_LE(box->fontMetrics().height(), box->viewport()->height());
    // The box is folded in two ways, by clicking another control and by starting a search, and
    // both must scroll it back to the top.
    for (bool bySearch : {false, true}) {
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_EQ(box->height(), 200);
        w.SetSearchText(lines.join('\n'));
        box->moveCursor(QTextCursor::End);
        box->ensureCursorVisible();
        Settle();
        // Makes sure that the open box is really scrolled away from the first line. Otherwise the
        // text would be at the top anyway and the later checks would prove nothing.
        ASSERT_NE(box->cursorForPosition(QPoint(2, 2)).blockNumber(), 0);
        if (bySearch)
            w.StartSearch();  // folds the box first
        else                  // below the open box
            QTest::mouseClick(ResultView(w)->viewport(), Qt::LeftButton, {}, QPoint(50, 300));
        // Starting the search may have shown messages; they are not the subject here.
        dialogs_->Take();
        Settle();
        ASSERT_EQ(box->height(), 20);
        // A new cursor on a document stands at its start, so its rectangle is that of the first
        // line in viewport coordinates. A negative top would mean that the line is cut off above.
        QTextCursor first(box->document());
        const QRect line = box->cursorRect(first);
        EXPECT_EQ(box->cursorForPosition(QPoint(2, 2)).blockNumber(), 0) << bySearch;
        EXPECT_GE(line.top(), 0) << bySearch;
        EXPECT_LE(line.bottom(), box->viewport()->height()) << bySearch;
    }
}

TEST_F(GuiTest, IconButtonsAndCutResultCellsHaveTooltips) {
    MainWindow& w = Open();
    // Sends the tooltip event directly, without a hover delay, and returns the text or an empty
    // string when none appears. Qt may hide a tooltip with a delay, so the old one must be gone
    // first or its text could be taken for the new answer.
    auto toolTipAt = [](QWidget* widget, QPoint pos) {
        QToolTip::hideText();
        WaitUntil([] { return !QToolTip::isVisible(); });
        QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
        QApplication::sendEvent(widget, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const std::pair<const char*, const char*> buttons[] = {{"超级按钮1", "添加文件"},
                                                           {"超级按钮2", "添加文件夹"},
                                                           {"超级按钮3", "移除"},
                                                           {"超级按钮4", "全部移除"}};
    for (const auto& [name, tip] : buttons) {
        auto* button = w.findChild<QToolButton*>(QString::fromUtf8(name));
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(toolTipAt(button, QPoint(18, 18)), QString::fromUtf8(tip)) << name;
    }

    ResultRow row;
    row.index = "1";
    row.fileName = "a.xlsx";
    row.filePath = "/data/reports/2024/quarterly/a.xlsx";
    row.sheetRef = "1 (Sheet1)";
    row.cellRef = "B2";
    row.matchedText = "ID";
    row.contentText = std::string(5000, 'x');
    w.Results().Append({row});
    Settle();
    QTreeView* view = ResultView(w);
    auto cellTip = [&](int column) {
        // visualRect() is in viewport coordinates, so the event has to go to the viewport and not
        // to the view.
        const QRect cell = view->visualRect(w.Results().index(0, column));
        return toolTipAt(view->viewport(), cell.center());
    };
    EXPECT_EQ(cellTip(2), QString::fromStdString(row.filePath));  // cut: 80 pixels
    EXPECT_EQ(cellTip(1), "");                                    // shown whole
    EXPECT_EQ(cellTip(4), "");
    // A huge cell gives a tooltip of bounded size.
    const QString content = cellTip(6);
    EXPECT_TRUE(content.startsWith("xxxx"));
    // The cell holds 5000 characters, so a limit of 1001 shows that the text is cut before it
    // reaches the tooltip.
    EXPECT_LE(content.size(), 1001);
    // Widened until the path fits, it has no tooltip any more.
    view->setColumnWidth(2, 600);
    // The same cell gave its path as a tooltip at 80 pixels, so the decision has to follow the
    // column's current width.
    EXPECT_EQ(cellTip(2), "");
    // The tooltip is shared by the whole application, so it is hidden before the next test.
    QToolTip::hideText();
}

TEST_F(GuiTest, TheLastResultColumnStretchesAndADividerDoubleClickFitsItsColumn) {
    MainWindow& w = Open();
    QTreeView* view = ResultView(w);
    QHeaderView* header = view->header();
    // The last column fills the view when its left edge plus its width equals the viewport's
    // width; both a gap and an overhang fail.
    auto lastFills = [&] {
        Settle();
        return header->sectionViewportPosition(6) + header->sectionSize(6) ==
               view->viewport()->width();
    };
    w.resize(1200, 600);
    EXPECT_TRUE(lastFills());
    const int before = header->sectionSize(6);
    w.resize(1400, 600);
    EXPECT_TRUE(lastFills());
    // The 200 pixels gained from 1200 to 1400 go entirely to the last column, and column 2 keeps
    // its 80.
    EXPECT_EQ(header->sectionSize(6), before + 200);
    EXPECT_EQ(header->sectionSize(2), 80);

    ResultRow row;
    row.filePath = "/data/reports/2024/quarterly/summaries/a.xlsx";
    w.Results().Append({row});
    Settle();
    const int needed = view->fontMetrics().horizontalAdvance(QString::fromStdString(row.filePath));
    // If the path already fitted into 80 pixels, the double-click would have nothing to widen.
    ASSERT_GT(needed, 80);
    // The divider at the right edge of 文件地址.
    const QPoint divider(header->sectionViewportPosition(2) + header->sectionSize(2) - 1,
                         header->height() / 2);
    // The point is one pixel inside the right edge of column 2, in the coordinates of the header's
    // viewport, which is where the header takes its mouse events.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, divider);
    Settle();
    // Compared with "at least" because a view adds margins around the text. The last column has to
    // give up the room, so it is checked again afterwards.
    EXPECT_GE(header->sectionSize(2), needed);
    EXPECT_TRUE(lastFills());
}

TEST_F(GuiTest, EnterSearchesShiftOrCtrlEnterBreaksTheLineCtrlDAddsASeparator) {
    MainWindow& w = Open();
    SearchBox* box = SearchEdit(w);
    // Enter alone starts the search: an empty box is refused.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));
    // The keypad's Enter is a different key and carries the keypad modifier, which must not count
    // as a modifier that breaks the line.
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));

    QTest::keyClicks(box, "ab");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(box, "c");
    EXPECT_TRUE(dialogs_->Take().empty());
    // One break comes from Shift and one from Ctrl, which gives two between "ab" and "c". That no
    // message appeared shows that neither key started a search.
    EXPECT_EQ(w.SearchText(), "ab\n\nc");

    // Ctrl+D puts the separator at the very end, wherever the cursor is.
    box->moveCursor(QTextCursor::Start);
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);
    // With Shift held as well the shortcut must not apply, so the text still ends in a single
    // separator.
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);

    // Typed text is kept as it is, no-break spaces included.
    w.SetSearchText(QString::fromUtf8("\u00a0x ") + S + "\ty");
    // Qt's toPlainText() turns U+00A0 into an ordinary space, so this comparison would fail if the
    // text were read that way without further care.
    EXPECT_EQ(w.SearchText(), QString::fromUtf8("\u00a0x ") + S + "\ty");

    // Enter with text but no files.
    QTest::keyClick(box, Qt::Key_Return);
    // This message comes after the check for an empty text, so it also shows that the text was
    // accepted.
    EXPECT_EQ(dialogs_->Take(),
              (std::vector<Shown>{{Shown::Error, "要搜索的文件不能留空,请添加后再试"}}));
}

TEST_F(GuiTest, SearchBoxPopupAddsASeparatorAndClears) {
    MainWindow& w = Open();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            SearchEdit(w)->mapToGlobal(QPoint(5, 5)));
    dialogs_->popupChoices = {"添加隔符"};
    // sendEvent() returns after the event has been handled, so the text can be checked at once.
    // The choice must be set before each event.
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    EXPECT_EQ(w.SearchText(), S);
    dialogs_->popupChoices = {"添加隔符"};
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    // A second separator is added although the text already ends in one; the menu item does not
    // merge them.
    EXPECT_EQ(w.SearchText(), S + S);
    dialogs_->popupChoices = {"清空"};
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    EXPECT_EQ(w.SearchText(), "");
    EXPECT_EQ(dialogs_->Take(), std::vector<Shown>(3, Shown{Shown::Popup, "编辑框右键菜单"}));
    w.AppendToSearchText("a" + S);
    w.AppendToSearchText("b" + S);
    // Appending joins the pieces as they are. The separators here come from the caller, and none
    // is added between or after them.
    EXPECT_EQ(w.SearchText(), "a" + S + "b" + S);
}

}  // namespace
}  // namespace tavolix
