// The multi-line search box: Enter searches, Ctrl+D adds a separator, and the box opens downwards
// over the lists while it has the focus.
#pragma once

#include "search/ui/term_edit.h"

namespace tavolix {

class SearchBox final : public TermEdit {
    Q_OBJECT
  public:
    explicit SearchBox(QWidget* parent = nullptr);

  signals:
    void searchRequested();
    void focusChanged(bool focused);
    void contextMenuRequested(const QPoint& globalPos);
    void filesDropped(const QStringList& paths);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace tavolix
