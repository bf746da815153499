// Models of the import window: the grid over an ImportTable and the two drop-down lists. Texts
// stay UTF-8 in the table and become QString only for the cells on screen, so a sheet of 100,000
// rows loads into the view at once.
#pragma once

#include <QAbstractListModel>
#include <string_view>

#include "import/import_table.h"
#include "shell/list_models.h"

namespace tavolix {

// Column 0 序号 holds the row number; data column c (1-based) is titled with its letters.
class ImportGridModel final : public CaptionedTableModel {
    Q_OBJECT
  public:
    using CaptionedTableModel::CaptionedTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ImportTable& Table() const { return table_; }
    void SetTable(ImportTable table);

    enum class CleanUp { Prefix, Inner, Suffix };
    // Applies one clean-up to every data cell; returns the number of cells changed.
    std::size_t Apply(CleanUp operation, std::string_view text);

  private:
    QString Caption(int section) const override;

    ImportTable table_;
};

// The items 1 … n of the row box, or A … (letters of n) of the column box, made when shown.
class CountListModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    enum class Kind { Numbers, Letters };
    explicit CountListModel(Kind kind, QObject* parent = nullptr)
        : QAbstractListModel(parent), kind_(kind) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void SetCount(int count);

  private:
    Kind kind_;
    int count_ = 0;
};

}  // namespace tavolix
