// The edit box for search texts: separators exchanged with their mark on the way in and out.
#include "search/ui/term_edit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <memory>

#include "search/model.h"

namespace tavolix {

namespace {

constexpr QChar kSeparatorChar{static_cast<char16_t>(TermSeparator)};
constexpr QChar kMarkChar{TermEdit::kSeparatorMark};

bool HoldsSeparatorOrMark(const QString& text) {
    return text.contains(kSeparatorChar) || text.contains(kMarkChar);
}

}  // namespace

TermEdit::TermEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    document()->setDocumentMargin(1);
}

QString TermEdit::Exchanged(QString text) {
    for (QChar& c : text) {
        if (c == kSeparatorChar)
            c = kMarkChar;
        else if (c == kMarkChar)
            c = kSeparatorChar;
    }
    return text;
}

QString TermEdit::Text() const {
    // toPlainText() would turn no-break spaces into spaces and so change the terms.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return Exchanged(std::move(text));
}

void TermEdit::SetText(const QString& text) { setPlainText(Exchanged(text)); }

void TermEdit::AppendSeparator() {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString(kMarkChar));
    setTextCursor(cursor);
}

void TermEdit::SetSingleLine(bool on) {
    singleLine_ = on;
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, on ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    updateGeometry();
}

QSize TermEdit::sizeHint() const {
    if (!singleLine_) return QPlainTextEdit::sizeHint();
    const int margins = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
    return {fontMetrics().averageCharWidth() * 24 + margins, fontMetrics().height() + margins};
}

QSize TermEdit::minimumSizeHint() const {
    if (!singleLine_) return QPlainTextEdit::minimumSizeHint();
    return {fontMetrics().averageCharWidth() * 4, sizeHint().height()};
}

void TermEdit::InsertText(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.insertText(Exchanged(text));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TermEdit::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_D && mods == Qt::ControlModifier) {
        event->accept();
        AppendSeparator();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && singleLine_) {
        // Taken here, so that it reaches no default button either.
        event->accept();
        return;
    }
    // A typed mark is a character of the term (the base would drop the exchanged control
    // character as unprintable).
    if (HoldsSeparatorOrMark(event->text()) && !(mods & Qt::ControlModifier)) {
        event->accept();
        InsertText(event->text());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TermEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!HoldsSeparatorOrMark(event->commitString())) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    std::unique_ptr<QInputMethodEvent> exchanged(event->clone());
    exchanged->setCommitString(Exchanged(event->commitString()), event->replacementStart(),
                               event->replacementLength());
    QPlainTextEdit::inputMethodEvent(exchanged.get());
    event->setAccepted(exchanged->isAccepted());
}

QMimeData* TermEdit::createMimeDataFromSelection() const {
    // Plain text only: the separators and the line breaks as in Text().
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    auto* data = new QMimeData;
    data->setText(Exchanged(std::move(text)));
    return data;
}

void TermEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    InsertText(source->text());
}

}  // namespace tavolix
