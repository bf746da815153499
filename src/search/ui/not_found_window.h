// Lists the terms of the search box that no result row was found for; a double-click copies one.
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
    // `searchText` exactly as the search box holds it (UTF-8); `results`: the main window's
    // result list, with the terms its rows were found for.
    NotFoundWindow(const std::string& searchText, const ResultList& results,
                   QWidget* parent = nullptr);

    QListWidget* List() const { return list_; }
    // Copies the current item's text to the clipboard when there is one and it is not empty.
    void CopyListItem();

  private:
    QListWidget* list_;
};

}  // namespace tavolix
