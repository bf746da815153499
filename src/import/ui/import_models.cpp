/*
 * Presents an ImportTable and two counted lists to Qt views without storing an item per row: texts
 * and captions are made when a view asks for them. The grid model puts a row number column in
 * front, so its column c is the table's column c - 1. Replacing the table or a count resets the
 * model, while a clean-up only reports changed data because the grid keeps its shape.
 */
#include "import/ui/import_models.h"

#include <limits>

#include "search/address.h"
#include "search/ui/shown_text.h"

namespace tavolix {

namespace {

// Qt counts rows and columns in int; the table's own limits stay far below.
int ToInt(std::size_t n) {
    return n > static_cast<std::size_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(n);
}

}  // namespace

int ImportGridModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in this flat model.
    return parent.isValid() ? 0 : ToInt(table_.Rows());
}

int ImportGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ToInt(table_.Columns()) + 1;
}

QVariant ImportGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (index.column() == 0) return QString::number(index.row() + 1);
    return ShownText(table_.Text(row, static_cast<std::size_t>(index.column() - 1)));
}

QString ImportGridModel::Caption(int section) const {
    if (section == 0) return QStringLiteral("序号");
    // Section 1 is the first data column, so the section number is already the 1-based column and
    // needs no shift, unlike in data().
    return QString::fromStdString(ColumnLetters(section));
}

void ImportGridModel::SetTable(ImportTable table) {
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

std::size_t ImportGridModel::Apply(CleanUp operation, std::string_view text) {
    std::size_t changed = 0;
    switch (operation) {
        case CleanUp::Prefix:
            changed = table_.StripPrefix(text);
            break;
        case CleanUp::Inner:
            changed = table_.StripInner(text);
            break;
        case CleanUp::Suffix:
            changed = table_.StripSuffix(text);
            break;
    }
    // One signal for the whole grid: the view repaints only what it shows.
    if (changed > 0) {
        // A change means there is at least one row and one data column, so both corners exist.
        // Column 0 is left out, as row numbers do not change.
        emit dataChanged(index(0, 1), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
    }
    return changed;
}

int CountListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_;
}

QVariant CountListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    // Items count from 1: index 0 gives "1" here, or the letters of column 1 below.
    if (kind_ == Kind::Numbers) return QString::number(index.row() + 1);
    return QString::fromStdString(ColumnLetters(index.row() + 1));
}

void CountListModel::SetCount(int count) {
    beginResetModel();
    count_ = count < 0 ? 0 : count;
    endResetModel();
}

}  // namespace tavolix
