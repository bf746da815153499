// The edit boxes of search texts: the separator shown as a mark, and the text itself kept through
// typing, copying, pasting and the searches that read it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "advanced/ui/advanced_window.h"
#include "search/ui/term_edit.h"
#include "shell/list_models.h"
#include "shell/search_box.h"
#include "support/gui/main_window_fixture.h"

namespace tavolix {
namespace {

using namespace testing;

const QString S = QString(QChar(TermSeparator));
const QString kMark = QString(QChar(TermEdit::kSeparatorMark));

void Shortcut(QWidget* box, Qt::Key key) { QTest::keyClick(box, key, Qt::ControlModifier); }

// The whole text copied, then pasted into the emptied box.
void ExpectCopyAndPasteKeep(TermEdit& box, const QString& text) {
    box.selectAll();
    box.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    box.SetText(QString());
    box.paste();
    EXPECT_EQ(box.Text(), text);
}

// What the box lays out: the mark, never the control character.
QString Displayed(const TermEdit& box) { return box.document()->toRawText(); }

TEST_F(SearchTest, TheSeparatorSurvivesCtrlDCopyPasteAndReachesTheSearches) {
    WriteSettings(kPlainOptions);
    books_[a_] = {FakeSheet("Data", {{"apple pie", "Banana"}})};
    books_[b_] = {FakeSheet("Sheet1", {{"apple"}})};
    MainWindow& w = Open();
    AddFiles({a_, b_});
    SearchBox* box = SearchEdit(w);

    QTest::keyClicks(box, "apple");
    Shortcut(box, Qt::Key_D);
    QTest::keyClicks(box, "banana");
    EXPECT_EQ(w.SearchText(), "apple" + S + "banana");
    EXPECT_EQ(Displayed(*box), "apple" + kMark + "banana");

    Shortcut(box, Qt::Key_A);
    Shortcut(box, Qt::Key_X);
    EXPECT_EQ(w.SearchText(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "apple" + S + "banana");
    Shortcut(box, Qt::Key_V);
    Shortcut(box, Qt::Key_V);
    EXPECT_EQ(w.SearchText(), "apple" + S + "banana" + "apple" + S + "banana");
    Shortcut(box, Qt::Key_A);
    Shortcut(box, Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.SearchText());
    box->SetText(QString());
    QGuiApplication::clipboard()->setText("apple" + S + "banana");
    Shortcut(box, Qt::Key_V);
    EXPECT_EQ(w.SearchText(), "apple" + S + "banana");

    // The search reads two terms.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(ResultTexts(w), (Rows{{"1", "a.xlsx", a_, "1 (Data)", "A1", "apple", "apple pie"},
                                    {"2", "a.xlsx", a_, "1 (Data)", "B2", "banana", "Banana"},
                                    {"3", "b.xlsx", b_, "1 (Sheet1)", "A1", "apple", "apple"}}));
    EXPECT_EQ(dialogs_->Take(), (std::vector<Shown>{{Shown::Info, "寻找文本完成"}}));

    // Pasted into the advanced window's box, it is two terms there too.
    QObject::connect(
        &w, &MainWindow::modalWindowOpened, &w,
        [&](QDialog* window) {
            QTimer::singleShot(0, window, [window] {
                auto* content = window->findChild<TermEdit*>(QStringLiteral("编辑框2"));
                ASSERT_TRUE(content);
                Shortcut(content, Qt::Key_V);
                EXPECT_EQ(content->Text(), "apple" + S + "banana");
                EXPECT_EQ(Displayed(*content), "apple" + kMark + "banana");
                QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("按钮2")),
                                  Qt::LeftButton);
                window->reject();
            });
        },
        Qt::SingleShotConnection);
    Item("高级", "按条件搜索")->trigger();
    ASSERT_EQ(w.Results().rowCount(), 4);
    EXPECT_EQ(w.Results().Row(3).cellRef, "A1:B1");
    EXPECT_EQ(w.Results().Row(3).matchedText,
              "apple\x05"
              "banana");
}

TEST(TermEditTest, AMarkThatBelongsToATermStaysACharacterOfTheTerm) {
    TermEdit box;
    box.show();
    const QString text = "x" + kMark + "y" + S + "z" + S;
    box.SetText(text);
    EXPECT_EQ(box.Text(), text);
    EXPECT_FALSE(Displayed(box).contains(kMark + "y"));

    ExpectCopyAndPasteKeep(box, text);

    // Typed, or committed by an input method.
    box.moveCursor(QTextCursor::End);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, kMark);
    QApplication::sendEvent(&box, &typed);
    QInputMethodEvent composed;
    composed.setCommitString("q" + kMark);
    QApplication::sendEvent(&box, &composed);
    EXPECT_EQ(box.Text(), text + kMark + "q" + kMark);
    EXPECT_EQ(SplitContent(box.Text().toStdString()), (TermList{"x\u205Ey", "z", "\u205Eq\u205E"}));
}

TEST(TermEditTest, CarriageReturnsOfATextStayWhileEnterBreaksTheLine) {
    // Imported cells from Windows hold "\r\n" or a lone "\r"; the document would make either a
    // line break of its own and give it back as "\n".
    const QString ret = QString(QChar(TermEdit::kReturnMark));
    TermEdit box;
    box.show();
    const QString text = "line1\r\nline2" + S + "a\rb" + ret + S + "c\nd";
    box.SetText(text);
    EXPECT_EQ(box.Text(), text);
    EXPECT_TRUE(Displayed(box).contains("a" + ret + "b"));

    ExpectCopyAndPasteKeep(box, text);

    box.moveCursor(QTextCursor::End);
    QTest::keyClick(&box, Qt::Key_Return);
    QInputMethodEvent composed;
    composed.setCommitString("e\r" + ret);
    QApplication::sendEvent(&box, &composed);
    EXPECT_EQ(box.Text(), text + "\ne\r" + ret);
}

}  // namespace
}  // namespace tavolix
