// The option items, the mode and the settings file boot.ini behind them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QIcon>
#include <QToolButton>
#include <filesystem>

#include "platform/text_codec.h"
#include "shell/settings.h"
#include "support/gui/main_window_fixture.h"
#include "version.h"

namespace tavolix {
namespace {

using namespace testing;

// The options count as on unless the file says 0, and the mode is smart just for 2. Anything else,
// such as "yes", an empty value or a missing file, gives the default. Keys in another section do
// not count.
TEST_F(GuiTest, StoredSettingsAreAppliedByTheirReadRules) {
    struct Case {
        const char* file;  // UTF-8 content of boot.ini; null: no file
        bool wholeRow;
        bool smart;
    };
    const Case cases[] = {
        {nullptr, true, false},
        {"[设置]\r\n整行输出=yes\r\n模式=1\r\n", true, false},
        {"[设置]\r\n整行输出=1\r\n模式=0\r\n", true, false},
        {"[设置]\r\n整行输出=\r\n模式=smart\r\n", true, false},
        {"[设置]\r\n整行输出=0\r\n模式=2\r\n", false, true},
        {"[其他]\r\n整行输出=0\r\n模式=2\r\n", true, false},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so nothing is left over from the case before, and the
        // null case really opens with none.
        std::filesystem::remove(SettingsPath());
        if (c.file) WriteSettings(c.file);
        MainWindow& w = Open();
        const std::string label = c.file ? c.file : "(none)";
        // No case has a key for these three options, so they must stay checked throughout.
        for (const char* item : {"单一搜索", "完全匹配", "不区分大小写"})
            EXPECT_TRUE(Item("选项", item)->isChecked()) << label << item;
        EXPECT_EQ(Item("选项", "整行输出")->isChecked(), c.wholeRow) << label;
        EXPECT_EQ(Item("搜索模式", "智能搜索")->isChecked(), c.smart) << label;
        EXPECT_EQ(Item("搜索模式", "普通搜索")->isChecked(), !c.smart) << label;
        // QIcon has no comparison of its own; equal cache keys mean that both share the same
        // image.
        EXPECT_EQ(ModeButton(w)->icon().cacheKey(), ModeIcon(w, c.smart).cacheKey()) << label;
        EXPECT_TRUE(w.IgnoreCaseFlag());
        // The window must be closed here so that the next case opens a new one and reads the file
        // again.
        Close();
    }
}

TEST_F(GuiTest, EachToggleWritesItsOwnKeyAndKeepsTheRestOfTheFile) {
    // The file holds things the program must leave alone: a comment, an unknown key, a blank line,
    // and a second section with a key that also exists among the settings.
    WriteSettings("; mine\r\n[设置]\r\nfoo=bar\r\n\r\n[其他]\r\n模式=9\r\n");
    MainWindow& w = Open();
    Item("选项", "不区分大小写")->trigger();
    EXPECT_FALSE(Item("选项", "不区分大小写")->isChecked());
    EXPECT_FALSE(w.IgnoreCaseFlag());
    // The new key goes behind the last entry of its own section, before the blank line, and the 模式
    // in the other section stays at 9.
    EXPECT_EQ(Settings(),
              "; mine\r\n[设置]\r\nfoo=bar\r\n不区分大小写=0\r\n\r\n[其他]\r\n模式=9\r\n");
    Item("选项", "不区分大小写")->trigger();
    EXPECT_TRUE(w.IgnoreCaseFlag());
    Item("选项", "整行输出")->trigger();  // checked (no key) -> unchecked
    Item("选项", "单一搜索")->trigger();
    // A key that exists is changed where it stands; new keys follow in the order they were first
    // written. 完全匹配 was never touched, so it gets no key.
    EXPECT_EQ(Settings(),
              "; mine\r\n[设置]\r\nfoo=bar\r\n不区分大小写=1\r\n整行输出=0\r\n单一搜索=0\r\n\r\n"
              "[其他]\r\n模式=9\r\n");
    // The file is GB18030 with CR LF.
    EXPECT_NE(ReadBytes(SettingsPath()).find(Utf8ToGb18030("[设置]\r\n")), std::string::npos);
    EXPECT_TRUE(dialogs_->Take().empty());
    Close();

    // A new window shows that the values are read back, and that 完全匹配 without a key is still on.
    Open();
    EXPECT_TRUE(Item("选项", "不区分大小写")->isChecked());
    EXPECT_FALSE(Item("选项", "整行输出")->isChecked());
    EXPECT_FALSE(Item("选项", "单一搜索")->isChecked());
    EXPECT_TRUE(Item("选项", "完全匹配")->isChecked());
}

// The mode can be chosen from the button's popup or from the menu, and both ways must update the
// marks, the icon and the file alike.
TEST_F(GuiTest, ChoosingTheModeStoresItAndWarnsForNormalSearchEveryTime) {
    MainWindow& w = Open();
    dialogs_->popupChoices = {"智能搜索"};
    ModeButton(w)->click();
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Popup, "搜索模式"}}));
    EXPECT_TRUE(Item("搜索模式", "智能搜索")->isChecked());
    EXPECT_FALSE(Item("搜索模式", "普通搜索")->isChecked());
    EXPECT_EQ(ModeButton(w)->icon().cacheKey(), ModeIcon(w, true).cacheKey());
    EXPECT_EQ(Settings(), "[设置]\r\n模式=2\r\n");
    EXPECT_EQ(w.CurrentOptions().mode, SearchMode::Smart);

    const Shown warning{Shown::Info, "普通搜索如果在excel文档中有#VALUE!等错误会导致软件崩溃！"};
    // The first round switches from smart to normal, the second chooses normal while it is already
    // set. The warning has to come both times, and the mark must not be switched off by the second
    // click.
    for (int i = 0; i < 2; ++i) {
        Item("搜索模式", "普通搜索")->trigger();
        EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{warning}));
        EXPECT_TRUE(Item("搜索模式", "普通搜索")->isChecked());
        EXPECT_FALSE(Item("搜索模式", "智能搜索")->isChecked());
        EXPECT_EQ(ModeButton(w)->icon().cacheKey(), ModeIcon(w, false).cacheKey());
        EXPECT_EQ(Settings(), "[设置]\r\n模式=1\r\n");
    }
    Item("搜索模式", "智能搜索")->trigger();  // again: the same steps, no message
    Item("搜索模式", "智能搜索")->trigger();
    EXPECT_TRUE(Item("搜索模式", "智能搜索")->isChecked());
    EXPECT_TRUE(dialogs_->Take().empty());
}

TEST(SettingsFileTest, LivesBesideTheProgramOrInTheUserConfigurationFolder) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(DefaultSettingsPath(), folder + "/boot.ini");
    EXPECT_EQ(SettingsFile().Path(), DefaultSettingsPath());

    // Both variables are changed for the whole process, so their values are kept and put back for
    // later tests.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME"), savedHome = qgetenv("HOME");
    const std::string config = testing::MakeTempDir() + "/config";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    // The second argument decides: true puts the file beside the program, false into the
    // configuration folder, which falls back to .config under HOME when XDG_CONFIG_HOME is not
    // set.
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", true), "/opt/tavolix/boot.ini");
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", false), config + "/tavolix/boot.ini");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(SettingsPathFor("/opt/tavolix", false), "/home/someone/.config/tavolix/boot.ini");
    qputenv("XDG_CONFIG_HOME", savedXdg);
    qputenv("HOME", savedHome);

    // The folder is made on the first write.
    SettingsFile file(config + "/tavolix/boot.ini");
    // Neither "config" nor the "tavolix" folder in it exists yet, so the write has to create both
    // levels.
    EXPECT_TRUE(file.Write(kKeyMode, "2"));
    EXPECT_TRUE(file.ReadSmartMode());
    // A missing key reads as an empty text, yet as an option it counts as on.
    EXPECT_EQ(file.Read(kKeyWholeRow), "");
    EXPECT_TRUE(file.ReadOption(kKeyWholeRow));
}

TEST(SettingsFileTest, OnlyAFolderOfTheUsersOwnHoldsTheSettingsBesideTheProgram) {
    const std::string mine = testing::MakeTempDir();
    EXPECT_TRUE(IsUsersProgramFolder(mine));
    EXPECT_FALSE(IsUsersProgramFolder(""));
    EXPECT_FALSE(IsUsersProgramFolder(mine + "/missing"));
    // The installed program's folder is shared by every user, even where this one may write.
    EXPECT_FALSE(IsUsersProgramFolder(TAVOLIX_INSTALL_BINDIR));
    // Changing the owner of a folder needs root, so this branch can make a foreign one. Other
    // users are tested with "/", which is not theirs.
    if (::geteuid() == 0) {
        // Root may write anywhere; a folder someone else owns is still not the user's.
        const std::string theirs = testing::MakeTempDir();
        // If this failed, the folder would still belong to the user and the next check would mean
        // nothing.
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(IsUsersProgramFolder(theirs));
    } else {
        EXPECT_FALSE(IsUsersProgramFolder("/"));
    }
}

}  // namespace
}  // namespace tavolix
