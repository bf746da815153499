#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_codec.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Gbk(const std::string& utf8) { return Utf8ToGb18030(utf8); }

class IniFileTest : public ::testing::Test {
  protected:
    std::string path_ = testing::MakeTempDir() + "/boot.ini";
};

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsAsNothing) {
    EXPECT_FALSE(ReadIniValue(path_, "设置", "模式"));
    WriteAll(path_, Gbk("[其他]\r\n模式=2\r\n[设置]\r\n完全匹配=0\r\n"));
    EXPECT_FALSE(ReadIniValue(path_, "设置", "模式"));
    EXPECT_EQ(ReadIniValue(path_, "设置", "完全匹配"), "0");
    EXPECT_FALSE(ReadIniValue(path_, "无", "完全匹配"));
}

TEST_F(IniFileTest, WriteCreatesFileAndSectionInGb18030WithCrLf) {
    ASSERT_TRUE(WriteIniValue(path_, "设置", "模式", "2"));
    EXPECT_EQ(ReadAll(path_), Gbk("[设置]\r\n模式=2\r\n"));
    EXPECT_EQ(ReadIniValue(path_, "设置", "模式"), "2");
}

TEST_F(IniFileTest, WriteChangesOneKeyAndKeepsEverythingElse) {
    const std::string before = Gbk(
        "; "
        "comment\r\n[设置]\r\n单一搜索=1\r\nfoo=bar\r\n整行输出=0\r\n\r\n[窗口]\r\n整行输出=x\r\n");
    WriteAll(path_, before);
    ASSERT_TRUE(WriteIniValue(path_, "设置", "整行输出", "1"));
    EXPECT_EQ(ReadAll(path_),
              Gbk("; comment\r\n[设置]\r\n单一搜索=1\r\nfoo=bar\r\n整行输出=1\r\n\r\n"
                  "[窗口]\r\n整行输出=x\r\n"));
    // A new key goes to the end of its section, before the blank line and the next section.
    ASSERT_TRUE(WriteIniValue(path_, "设置", "模式", "1"));
    EXPECT_EQ(ReadAll(path_),
              Gbk("; comment\r\n[设置]\r\n单一搜索=1\r\nfoo=bar\r\n整行输出=1\r\n模式=1\r\n"
                  "\r\n[窗口]\r\n整行输出=x\r\n"));
}

TEST_F(IniFileTest, ReadRules) {
    struct Case {
        const char* line;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"  模式 = 2  ", "模式", "2"},      // blanks around key and value
        {"模式=\"0\"", "模式", "0"},        // one pair of enclosing quotes
        {"Mode=yes", "mode", "yes"},        // ASCII case of the key
        {"模式=", "模式", ""},              // present but empty
        {";模式=2", "模式", std::nullopt},  // a comment
        {"模式2", "模式", std::nullopt},    // no equals sign
        {"模式=a=b", "模式", "a=b"},        // the first "=" splits
    };
    for (const auto& c : cases) {
        WriteAll(path_, Gbk(std::string("[ 设置 ]\n") + c.line + "\n"));
        EXPECT_EQ(ReadIniValue(path_, "设置", c.key), c.value) << c.line;
    }
}

TEST_F(IniFileTest, AFileTooLargeForSettingsIsNeitherReadNorRewritten) {
    std::string big = Gbk("[设置]\r\n模式=2\r\n") + std::string(kMaxIniFileBytes, ';');
    WriteAll(path_, big);
    EXPECT_FALSE(ReadIniValue(path_, "设置", "模式"));
    EXPECT_FALSE(WriteIniValue(path_, "设置", "模式", "1"));
    EXPECT_EQ(ReadAll(path_), big);
}

TEST_F(IniFileTest, APipeInTheFilesPlaceIsNeitherWaitedForNorReplaced) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Opened to wait for a writer that never comes, the pipe would hold the program (here until
    // the alarm ends it).
    EXPECT_EXIT(
        {
            ::alarm(30);
            const bool read = ReadIniValue(path_, "设置", "模式").has_value();
            const bool written = WriteIniValue(path_, "设置", "模式", "1");
            ::_exit(!read && !written ? 0 : 1);  // not exit(): that clears the test folders
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::is_fifo(path_));
}

TEST_F(IniFileTest, AWriteIntoAFolderThatCannotBeWrittenFails) {
    EXPECT_FALSE(WriteIniValue("/proc/tavolix-none/boot.ini", "设置", "模式", "1"));
    EXPECT_FALSE(WriteIniValue(testing::MakeTempDir(), "设置", "模式", "1"));  // a folder
}

}  // namespace
}  // namespace tavolix
