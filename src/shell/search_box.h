// The multi-line search box: Enter searches, Ctrl+D adds a separator, and the box opens downwards
// over the lists while the user works in it.
#pragma once

#include <string>
#include <vector>

#include "search/ui/term_edit.h"

namespace tavolix {

class SearchBox final : public TermEdit {
    Q_OBJECT
  public:
    explicit SearchBox(QWidget* parent = nullptr);

    // Scrolls back to the top, so that a box one line high shows the first line whole.
    void ShowFirstLine();

  signals:
    void searchRequested();
    // The box wants its tall form (the user clicked or tabbed into it) or its one-line form (the
    // focus went elsewhere). Focus that merely comes back, from a closed dialog or menu or a
    // window brought to the front, asks for nothing.
    void growRequested(bool grown);
    void contextMenuRequested(const QPoint& globalPos);
    void filesDropped(const std::vector<std::string>& paths);  // bytes

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace tavolix
