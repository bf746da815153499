// The main window: layout and resizing, menus and toolbar, startup and closing, the search box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <chrono>
#include <mutex>
#include <thread>

#include "shell/list_models.h"
#include "shell/search_box.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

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
    ASSERT_EQ(toolbar->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        QAction* action = toolbar->actions()[i];
        EXPECT_EQ(action->text(), toolCaptions[static_cast<std::size_t>(i)]);
        EXPECT_FALSE(action->icon().isNull());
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
    EXPECT_EQ(SearchEdit(w)->height(), 20);
    EXPECT_EQ(SearchStrip(w)->height(), 24);
    // Nothing was reported at startup with a working office.
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST_F(GuiTest, ResizingWidensTheResultListAndSearchBoxOnly) {
    MainWindow& w = Open();
    Settle();
    auto* button1 = w.findChild<QToolButton*>("超级按钮1");
    auto* button4 = w.findChild<QToolButton*>("超级按钮4");
    const QRect fileBefore = FileView(w)->geometry();
    const int resultWidth = ResultView(w)->width(), resultHeight = ResultView(w)->height();
    const int boxWidth = SearchEdit(w)->width();
    const int buttonTop = button1->mapTo(&w, QPoint()).y();
    const int buttonLeft = button1->mapTo(&w, QPoint()).x();
    EXPECT_GE(buttonTop, FileView(w)->mapTo(&w, QPoint(0, FileView(w)->height())).y());
    EXPECT_LE(button4->mapTo(&w, QPoint(button4->width(), 0)).x(), fileBefore.width());

    w.resize(1000, 800);
    Settle();
    EXPECT_EQ(FileView(w)->width(), fileBefore.width());
    EXPECT_EQ(FileView(w)->height(), fileBefore.height() + 230);
    EXPECT_EQ(ResultView(w)->width(), resultWidth + 224);
    EXPECT_EQ(ResultView(w)->height(), resultHeight + 230);
    EXPECT_EQ(SearchEdit(w)->width(), boxWidth + 224);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).y(), buttonTop + 230);
    EXPECT_EQ(button1->mapTo(&w, QPoint()).x(), buttonLeft);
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
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].kind, Shown::Info);
    EXPECT_FALSE(shown[0].text.isEmpty());
    EXPECT_EQ(shown[1].kind, Shown::Info);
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

TEST_F(GuiTest, CommandsOfOtherPartsRunTheHandlerRegisteredForThem) {
    MainWindow& w = Open();
    std::vector<ShellCommand> ran;
    for (ShellCommand command :
         {ShellCommand::ImportTerms, ShellCommand::ExportResults, ShellCommand::ConvertToText,
          ShellCommand::OpenRecord, ShellCommand::SaveRecord, ShellCommand::AdvancedSearch})
        w.SetCommandHandler(command, [&ran, command] { ran.push_back(command); });
    const QList<QAction*> tools = w.findChild<QToolBar*>("工具条1")->actions();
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
        dialogs_->Take();
        // The search tries the office again and refuses to run without one.
        Search("abc");
        EXPECT_EQ(dialogs_->Take(),
                  (std::vector<Shown>{
                      {Shown::Error,
                       "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件"}}));
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.Results().rowCount(), 0);
        Close();
    }
}

TEST_F(GuiTest, AWorkbookObjectThatCannotBeBoundIsReported) {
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
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

TEST_F(GuiTest, ClosingWhileTheOfficeStartsStillQuitsIt) {
    log_->startGate = std::make_shared<Gate>();
    ShellConfig config;
    config.dialogs = dialogs_;
    config.settingsPath = SettingsPath();
    config.automation = [books = books_, log = log_]() -> std::unique_ptr<AutomationBackend> {
        return std::make_unique<RecordingAutomation>(books, true, log);
    };
    auto window = std::make_unique<MainWindow>(std::move(config));
    window->show();
    WaitUntil([&] { return log_->starting.load(); });
    std::thread opener([gate = log_->startGate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->Open();
    });
    window->close();  // waits for the start, then quits
    opener.join();
    std::lock_guard<std::mutex> lock(log_->mutex);
    EXPECT_EQ(log_->quits, 1);
}

// ---------------------------------------------------------------------------------------------
// Search box

TEST_F(GuiTest, SearchBoxOpensOverTheListsWhileFocused) {
    MainWindow& w = Open();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    SearchEdit(w)->setFocus();
    Settle();
    EXPECT_EQ(SearchEdit(w)->height(), 200);
    EXPECT_EQ(SearchStrip(w)->height(), 205);
    // Over the lists, not pushing them down.
    const QRect strip(SearchStrip(w)->mapTo(&w, QPoint()), SearchStrip(w)->size());
    const QRect files(FileView(w)->mapTo(&w, QPoint()), FileView(w)->size());
    EXPECT_TRUE(strip.intersects(files));
    FileView(w)->setFocus();
    Settle();
    EXPECT_EQ(SearchEdit(w)->height(), 20);
    EXPECT_EQ(SearchStrip(w)->height(), 24);
    EXPECT_EQ(FileView(w)->mapTo(&w, QPoint()), files.topLeft());
}

TEST_F(GuiTest, EnterSearchesShiftOrCtrlEnterBreaksTheLineCtrlDAddsASeparator) {
    MainWindow& w = Open();
    SearchBox* box = SearchEdit(w);
    // Enter alone starts the search: an empty box is refused.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Error, "要寻找的内容不能为空"}}));

    QTest::keyClicks(box, "ab");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(box, "c");
    EXPECT_TRUE(dialogs_->Take().empty());
    EXPECT_EQ(w.SearchText(), "ab\n\nc");

    // Ctrl+D puts the separator at the very end, wherever the cursor is.
    box->moveCursor(QTextCursor::Start);
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.SearchText(), "ab\n\nc" + S);

    // Typed text is kept as it is, no-break spaces included.
    w.SetSearchText(QString::fromUtf8("\u00a0x ") + S + "\ty");
    EXPECT_EQ(w.SearchText(), QString::fromUtf8("\u00a0x ") + S + "\ty");

    // Enter with text but no files.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(dialogs_->Take(),
              (std::vector<Shown>{{Shown::Error, "要搜索的文件不能留空,请添加后再试"}}));
}

TEST_F(GuiTest, SearchBoxPopupAddsASeparatorAndClears) {
    MainWindow& w = Open();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            SearchEdit(w)->mapToGlobal(QPoint(5, 5)));
    dialogs_->popupChoices = {"添加隔符"};
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    EXPECT_EQ(w.SearchText(), S);
    dialogs_->popupChoices = {"添加隔符"};
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    EXPECT_EQ(w.SearchText(), S + S);
    dialogs_->popupChoices = {"清空"};
    QApplication::sendEvent(SearchEdit(w)->viewport(), &event);
    EXPECT_EQ(w.SearchText(), "");
    EXPECT_EQ(dialogs_->Take(), std::vector<Shown>(3, Shown{Shown::Popup, "编辑框右键菜单"}));
    w.AppendToSearchText("a" + S);
    w.AppendToSearchText("b" + S);
    EXPECT_EQ(w.SearchText(), "a" + S + "b" + S);
}

}  // namespace
}  // namespace tavolix
