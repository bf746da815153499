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
#include <memory>
#include <string>

#include "advanced/ui/advanced_window.h"
#include "platform/office/libreoffice_backend.h"
#include "search/ui/term_edit.h"
#include "shell/list_models.h"
#include "shell/main_window.h"
#include "support/gui/harness.h"
#include "support/office.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

TEST(AdvancedOfficeTest, SearchesByRowAndByCellReadWhatCalcShows) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string dir = MakeTempDir();
    const std::string book = WriteSmallBook(dir), junk = dir + "/junk.xls";
    WriteBytes(junk, "not a workbook at all");

    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto pipe = std::make_shared<std::string>();
    auto made = std::make_shared<std::atomic<LibreOfficeBackend*>>(nullptr);
    {
        ShellConfig config;
        config.dialogs = dialogs;
        config.settingsPath = dir + "/boot.ini";
        config.automation = [made]() -> std::unique_ptr<AutomationBackend> {
            auto office = std::make_unique<LibreOfficeBackend>(PatientOfficeOptions());
            made->store(office.get());
            return office;
        };
        MainWindow w(config);
        w.show();
        WaitUntil([&] { return w.StartupDone(); });
        ASSERT_TRUE(dialogs->Take().empty()) << "the office did not start";
        *pipe = made->load()->PipeName();
        ASSERT_FALSE(pipe->empty());
        EXPECT_FALSE(ProcessesWith(*pipe).empty());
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
    EXPECT_TRUE(ProcessesWith(*pipe).empty());
}

}  // namespace
}  // namespace tavolix
