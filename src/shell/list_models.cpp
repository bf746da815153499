/*
 * Feeds two flat tables to Qt's views: the file paths and the search results. Each change to the
 * rows runs between the model's begin and end calls, which keeps attached views, selections and
 * persistent indexes in step. Numbers in the file list are worked out from the row's position,
 * while those of the results are text stored in the rows.
 */
#include "shell/list_models.h"

#include <algorithm>

#include "search/ui/shown_text.h"
#include "shell/qt_paths.h"

namespace tavolix {

namespace {

// Caption() indexes these arrays unchecked. headerData() tests the section against columnCount()
// first, so the 2 and 7 returned there must match the entries here.
const char* const kFileColumns[] = {"序号", "文件"};
const char* const kResultColumns[] = {
    "序号", "文件名称", "文件地址", "工作簿序号", "存在单元格(供参考)", "存在内容", "内容信息"};

}  // namespace

QVariant CaptionedTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return {};
    return Caption(section);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children: a valid parent gets 0, as Qt expects of a table.
    return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // The number is always the row's position: rows are numbered on insertion and after removal.
    if (index.column() == 0)
        return role == Qt::DisplayRole ? QString::number(index.row() + 1) : QVariant();
    return ShownPath(paths_[static_cast<std::size_t>(index.row())]);
}

QString FileListModel::Caption(int section) const {
    return QString::fromUtf8(kFileColumns[section]);
}

void FileListModel::Append(std::vector<std::string> paths) {
    // With no paths the last row below would come before the first, a range beginInsertRows() does
    // not accept.
    if (paths.empty()) return;
    const int first = rowCount();
    // The last row is inclusive: 2 paths added to 3 rows announce rows 3 to 4.
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()),
                  std::make_move_iterator(paths.end()));
    endInsertRows();
}

void FileListModel::Remove(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    // A row given twice would otherwise be removed twice, the second time taking the row that
    // moved into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Last to first, one contiguous run at a time.
    for (auto it = rows.rbegin(); it != rows.rend();) {
        // Rows {7, 3, 2, 4, 3} are now {2, 3, 4, 7}: 7 goes first, then 2 to 4 in one step.
        // Working from the end leaves the positions still to be removed unchanged.
        int last = *it, first = last;
        ++it;
        while (it != rows.rend() && *it == first - 1) first = *it++;
        if (first < 0 || last >= rowCount()) continue;
        beginRemoveRows({}, first, last);
        paths_.erase(paths_.begin() + first, paths_.begin() + last + 1);
        endRemoveRows();
    }
    // Rows below a removed one have moved up, so their numbers in column 0 must be drawn again.
    if (!paths_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

void FileListModel::Clear() {
    if (paths_.empty()) return;
    beginResetModel();
    paths_.clear();
    // clear() alone would keep the vector's memory; this asks for it to be given back.
    paths_.shrink_to_fit();
    endResetModel();
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 7;
}

// Returns a reference into `row`, so it must not outlive that row.
const std::string& ResultListModel::Column(const ResultRow& row, int column) {
    switch (column) {
        case 0:
            return row.index;
        case 1:
            return row.fileName;
        case 2:
            return row.filePath;
        case 3:
            return row.sheetRef;
        case 4:
            return row.cellRef;
        case 5:
            return row.matchedText;
        default:
            return row.contentText;
    }
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // Tooltips come from the view, for the cells it had to cut.
    if (role != Qt::DisplayRole) return {};
    const std::string& text = Column(Row(index.row()), index.column());
    if (index.column() == 1 || index.column() == 2) return ShownPath(text);
    return ShownText(text);
}

QString ResultListModel::Caption(int section) const {
    return QString::fromUtf8(kResultColumns[section]);
}

void ResultListModel::Append(std::vector<ResultRow> rows) {
    if (rows.empty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    // One row at a time keeps the vector's geometric growth: many small batches stay linear.
    for (auto& row : rows) results_.AppendResult(std::move(row));
    endInsertRows();
}

void ResultListModel::RenumberResults() {
    results_.RenumberResults();
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

void ResultListModel::Clear() {
    // A reset makes views drop their selection and scroll state, so an empty list does without
    // one.
    if (results_.size() == 0) return;
    beginResetModel();
    results_.Clear();
    endResetModel();
}

}  // namespace tavolix
