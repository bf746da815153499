// The advanced window over the real LibreOffice: conditional searches read what Calc shows, and
// the window's office is gone when the window is.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "advanced/ui/advanced_window.h"
#include "platform/office/libreoffice_backend.h"
#include "search/ui/term_edit.h"
#include "shell/list_models.h"
#include "shell/main_window.h"
#include "support/gui/harness.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

bool HaveOffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// Live processes whose command line holds `needle`.
int ProcessesWith(const std::string& needle) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
            continue;
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(cmd)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(needle) != std::string::npos) ++count;
    }
    return count;
}

TEST(AdvancedOfficeTest, SearchesByRowAndByCellReadWhatCalcShows) {
    if (!HaveOffice()) {
        if (std::getenv("CI")) FAIL() << "LibreOffice is not installed";
        GTEST_SKIP() << "LibreOffice is not installed";
    }
    const std::string dir = MakeTempDir();
    XlsxLayout layout;
    layout.sheets.push_back(
        XlsxSheet{"S1",
                  "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>ab</t></is></c>"
                  "<c r=\"D2\" t=\"inlineStr\"><is><t>cd</t></is></c></row>"
                  "<row r=\"3\"><c r=\"C3\"><v>2.5</v></c></row>"});
    const std::string book = dir + "/book.xlsx", junk = dir + "/junk.xls";
    WriteBytes(book, BuildXlsx(layout));
    WriteBytes(junk, "not a workbook at all");

    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto pipe = std::make_shared<std::string>();
    auto made = std::make_shared<std::atomic<LibreOfficeBackend*>>(nullptr);
    {
        ShellConfig config;
        config.dialogs = dialogs;
        config.settingsPath = dir + "/boot.ini";
        config.automation = [made]() -> std::unique_ptr<AutomationBackend> {
            LibreOfficeOptions options;
            // Generous: a loaded machine may be slow, and a hang still ends.
            options.startTimeoutMs = 120000;
            options.loadTimeoutMs = 120000;
            options.callTimeoutMs = 60000;
            auto office = std::make_unique<LibreOfficeBackend>(options);
            made->store(office.get());
            return office;
        };
        MainWindow w(config);
        w.show();
        WaitUntil([&] { return w.StartupDone(); });
        ASSERT_TRUE(dialogs->Take().empty()) << "the office did not start";
        *pipe = made->load()->PipeName();
        ASSERT_FALSE(pipe->empty());
        EXPECT_GT(ProcessesWith(*pipe), 0);
        w.Files().Append(std::vector<std::string>{book, junk});

        QObject::connect(
            &w, &MainWindow::modalWindowOpened, &w,
            [&](QDialog* window) {
                QTimer::singleShot(0, window, [&, window] {
                    auto search = [&](const char* condition, const char* content,
                                      const char* button, int index, const QString& text) {
                        window->findChild<QComboBox*>(QString::fromUtf8(condition))
                            ->setCurrentIndex(index);
                        auto* box = window->findChild<TermEdit*>(QString::fromUtf8(content));
                        box->SetText(QString());
                        QTest::keyClicks(box, text.section(',', 0, 0));
                        for (const QString& term : text.split(',').mid(1)) {
                            QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
                            QTest::keyClicks(box, term);
                        }
                        QTest::mouseClick(
                            window->findChild<QPushButton*>(QString::fromUtf8(button)),
                            Qt::LeftButton);
                    };
                    search("组合框2", "编辑框2", "按钮2", 0, "ab,cd");  // rows with both
                    search("组合框1", "编辑框1", "按钮1", 1, "2.5");    // cells with the number
                    window->reject();
                });
            },
            Qt::SingleShotConnection);
        for (QAction* item : w.findChild<QMenu*>(QStringLiteral("高级"))->actions())
            if (item->text() == "按条件搜索") item->trigger();

        const std::string s(1, TermSeparator);
        std::vector<ResultRow> expected = {
            {"1", "book.xlsx", book, "1 (S1)", "A2:D2", "ab" + s + "cd", "ab" + s + s + "cd" + s},
            {"2", "junk.xls", junk, "-", "-", "-", "打开失败,请手动查找"},
            {"3", "book.xlsx", book, "1 (S1)", "C3", "2.5", "2.5"},
            {"4", "junk.xls", junk, "-", "-", "-", "打开失败,请手动查找"},
        };
        EXPECT_EQ(w.Results().Results().Rows(), expected);
        EXPECT_EQ(dialogs->Take(), std::vector<Shown>(2, Shown{Shown::Info, "寻找文本完成"}));
        w.close();
    }
    // The window's office ended with it.
    EXPECT_EQ(ProcessesWith(*pipe), 0);
}

}  // namespace
}  // namespace tavolix
