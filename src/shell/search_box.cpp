#include "shell/search_box.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>

#include "shell/qt_paths.h"

namespace tavolix {

SearchBox::SearchBox(QWidget* parent) : TermEdit(parent) {
    setObjectName(QStringLiteral("编辑框1"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SearchBox::ShowFirstLine() { verticalScrollBar()->setValue(0); }

void SearchBox::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && mods == Qt::NoModifier) {
        event->accept();
        emit searchRequested();
        return;
    }
    if (enter) {
        // A line break stays inside the term; Qt would insert a line separator for Shift+Enter.
        event->accept();
        textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    TermEdit::keyPressEvent(event);
}

void SearchBox::focusInEvent(QFocusEvent* event) {
    TermEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
        reason == Qt::BacktabFocusReason)
        emit growRequested(true);
}

void SearchBox::focusOutEvent(QFocusEvent* event) {
    TermEdit::focusOutEvent(event);
    // The box's own popup menu takes the focus only for a moment.
    if (event->reason() != Qt::PopupFocusReason) emit growRequested(false);
}

// A click into the box that already has the focus (given back by a dialog) opens it too.
void SearchBox::mousePressEvent(QMouseEvent* event) {
    emit growRequested(true);
    TermEdit::mousePressEvent(event);
}

void SearchBox::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit contextMenuRequested(event->globalPos());
}

// Files dropped on the box are files dropped on the window; text drops edit the box as usual.
void SearchBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        TermEdit::dragEnterEvent(event);
}

void SearchBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        TermEdit::dragMoveEvent(event);
}

void SearchBox::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        TermEdit::dropEvent(event);
        return;
    }
    std::vector<std::string> paths = DroppedPaths(*event->mimeData());
    event->acceptProposedAction();
    emit filesDropped(paths);
}

}  // namespace tavolix
