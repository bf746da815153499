// The import window over a real LibreOffice: the sheet shown first, its texts as Calc shows them
// read in one export, and a column imported into the search box.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "import/ui/import_window.h"
#include "platform/office/libreoffice_backend.h"
#include "support/gui/fake_host.h"
#include "support/office.h"
#include "support/run_tool.h"
#include "support/xlsx_builder.h"

namespace tavolix {
namespace {

using namespace testing;

// Two sheets; the second, saved as the active one, has the used area B2:C4 with a number shown
// with two decimals.
std::string WriteBook() {
    const std::string dir = MakeTempDir();
    XlsxLayout layout;
    layout.cellXfNumFmtIds = {0, 2};  // xf 1: two decimals
    layout.sheets.push_back(XlsxSheet{"Other", "<row r=\"1\"><c r=\"A1\"><v>9</v></c></row>"});
    layout.sheets.push_back(
        XlsxSheet{"IDs",
                  "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>编号</t></is></c>"
                  "<c r=\"C2\" t=\"inlineStr\"><is><t>名称</t></is></c></row>"
                  "<row r=\"3\"><c r=\"B3\" s=\"1\"><v>3.5</v></c></row>"
                  "<row r=\"4\"><c r=\"B4\" t=\"inlineStr\"><is><t>ID-2</t></is></c>"
                  "<c r=\"C4\" t=\"inlineStr\"><is><t>x</t></is></c></row>"});
    layout.activeTab = 1;
    const std::string book = dir + "/ids.xlsx";
    WriteBytes(book, BuildXlsx(layout));
    return book;
}

TEST(ImportOffice, ASheetLoadsAsCalcShowsItAndAColumnIsImported) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string book = WriteBook();

    LibreOfficeBackend* office = nullptr;
    FakeHost host([&office]() -> std::unique_ptr<AutomationBackend> {
        auto backend = std::make_unique<LibreOfficeBackend>(PatientOfficeOptions());
        office = backend.get();
        return backend;
    });
    {
        ImportWindow window(host, &host.window);
        bool checked = false, started = false, loaded = false;
        QObject::connect(&window, &ImportWindow::officeChecked, &window, [&](bool ok) {
            checked = true;
            started = ok;
        });
        QObject::connect(&window, &ImportWindow::sourceLoaded, &window, [&](bool ok) {
            loaded = true;
            EXPECT_TRUE(ok);
        });
        window.show();
        WaitUntil([&] { return checked; });
        ASSERT_TRUE(started) << office->LastError();

        host.dialogs.files.push_back(QString::fromStdString(book));
        window.LoadImportSource();
        WaitUntil([&] { return loaded; });
        const QAbstractItemModel* grid = window.findChild<QTreeView*>("超级列表框1")->model();
        ASSERT_EQ(grid->rowCount(), 3);
        ASSERT_EQ(grid->columnCount(), 3);
        const auto text = [grid](int r, int c) { return grid->index(r, c).data().toString(); };
        EXPECT_EQ(text(0, 1), "编号");
        EXPECT_EQ(text(0, 2), "名称");
        EXPECT_EQ(text(1, 1), "3.50");
        EXPECT_EQ(text(1, 2), "");
        EXPECT_EQ(text(2, 1), "ID-2");
        EXPECT_EQ(text(2, 2), "x");
        EXPECT_EQ(window.findChild<QComboBox*>("组合框1")->currentText(), "A");
        // One export of the sheet, no cell asked for by itself.
        Settle();
        host.Office().Call([&](AutomationBackend*) {
            EXPECT_EQ(office->GetStats().bulkReads, 1);
            EXPECT_EQ(office->GetStats().directReads, 0);
            return true;
        });

        host.searchText = "ab";
        QTest::mouseClick(window.findChild<QPushButton*>("按钮5"), Qt::LeftButton);
        const QString s = QString(QChar(TermSeparator));
        EXPECT_EQ(host.searchText, "ab" + s + "3.50" + s + "ID-2" + s);
    }
    // The office ends with the host: no process is left behind.
    host.Office().Shutdown();
}

// The command line reads the same sheet through its own office.
TEST(ImportOffice, TermsReadsTheShownSheetThroughTheOffice) {
    REQUIRE_OFFICE_INSTALLED();
    const std::string book = WriteBook();
    auto r = RunTool({"terms", book, "--column", "A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3.50\nID-2\n");
    r = RunTool({"terms", book, "--all", "--backend", "table"});
    EXPECT_EQ(r.out, "9\n") << r.err;  // the reader takes the first sheet
}

}  // namespace
}  // namespace tavolix
