// The edit box for search texts: separators and carriage returns exchanged with their marks on
// the way in and out.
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
constexpr QChar kReturnChar{u'\r'};
constexpr QChar kReturnMarkChar{TermEdit::kReturnMark};

// A text's characters and what the document holds for them. Separators and their marks trade
// places; a carriage return, which the document would take as a line break (and give back as
// "\n"), is held as its mark, and a mark of the text itself as a noncharacter: the one character
// the box cannot carry (it comes back as the mark); not U+FDD0-1, which the document uses for
// frames.
struct Exchange {
    QChar text, document;
};
constexpr Exchange kExchanges[] = {{kSeparatorChar, kMarkChar},
                                   {kMarkChar, kSeparatorChar},
                                   {kReturnChar, kReturnMarkChar},
                                   {kReturnMarkChar, QChar(u'\uFDEF')}};

// What a text holds that the document holds otherwise (a typed Enter's "\r" aside).
bool NeedsExchange(const QString& text) {
    for (QChar c : text)
        for (const Exchange& e : kExchanges)
            if (c == e.text) return true;
    return false;
}

QString ToDocument(QString text) {
    for (QChar& c : text) {
        for (const Exchange& e : kExchanges) {
            if (c == e.text) {
                c = e.document;
                break;
            }
        }
    }
    return text;
}

QString FromDocument(QString text) {
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator) {
            c = u'\n';
            continue;
        }
        for (const Exchange& e : kExchanges) {
            if (c == e.document) {
                c = e.text;
                break;
            }
        }
    }
    return text;
}

}  // namespace

TermEdit::TermEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    document()->setDocumentMargin(1);
}

QString TermEdit::Text() const {
    // toPlainText() would turn no-break spaces into spaces and so change the terms.
    return FromDocument(document()->toRawText());
}

void TermEdit::SetText(const QString& text) { setPlainText(ToDocument(text)); }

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
    cursor.insertText(ToDocument(text));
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
    if (!enter && NeedsExchange(event->text()) && !(mods & Qt::ControlModifier)) {
        event->accept();
        InsertText(event->text());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TermEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!NeedsExchange(event->commitString())) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    std::unique_ptr<QInputMethodEvent> exchanged(event->clone());
    exchanged->setCommitString(ToDocument(event->commitString()), event->replacementStart(),
                               event->replacementLength());
    QPlainTextEdit::inputMethodEvent(exchanged.get());
    event->setAccepted(exchanged->isAccepted());
}

QMimeData* TermEdit::createMimeDataFromSelection() const {
    // Plain text only: the separators and the line breaks as in Text().
    auto* data = new QMimeData;
    data->setText(FromDocument(textCursor().selectedText()));
    return data;
}

void TermEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    InsertText(source->text());
}

}  // namespace tavolix
