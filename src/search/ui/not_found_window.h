// Lists the terms of the search box that no result row holds; a double-click copies one.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "search/model.h"

class QListWidget;
class QListWidgetItem;

namespace tavolix {

class NotFoundWindow final : public QDialog {
    Q_OBJECT
  public:
    // `searchText` exactly as the search box holds it (UTF-8).
    NotFoundWindow(const std::string& searchText, const std::vector<ResultRow>& rows,
                   QWidget* parent = nullptr);

    QListWidget* List() const { return list_; }
    // Copies the current item's text to the clipboard when there is one and it is not empty.
    void CopyListItem();

  private:
    QListWidget* list_;
};

}  // namespace tavolix
