// Table models of the main window's two lists. Texts are kept as UTF-8 and turned into QString
// only for the rows on screen, so the result list holds hundreds of thousands of rows.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "search/model.h"

namespace tavolix {

// A table model whose horizontal header shows a caption a column, for the display role only.
class CaptionedTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const final;

  protected:
    // The caption of column `section`, one of [0, columnCount()).
    virtual QString Caption(int section) const = 0;
};

// The file list: column 序号 (row number), column 文件 (path as it was added).
class FileListModel final : public CaptionedTableModel {
    Q_OBJECT
  public:
    using CaptionedTableModel::CaptionedTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::string>& Paths() const { return paths_; }
    void Append(std::vector<std::string> paths);
    void Append(std::string path) { Append(std::vector<std::string>{std::move(path)}); }
    // Rows by 0-based index, in any order; the others close up and are numbered 1…n again.
    void Remove(std::vector<int> rows);
    void Clear();

  private:
    QString Caption(int section) const override;

    std::vector<std::string> paths_;
};

// The result list: the seven columns of a result row.
class ResultListModel final : public CaptionedTableModel {
    Q_OBJECT
  public:
    using CaptionedTableModel::CaptionedTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ResultList& Results() const { return results_; }
    const ResultRow& Row(int row) const { return results_.Rows()[static_cast<std::size_t>(row)]; }
    // One insertion for the whole batch.
    void Append(std::vector<ResultRow> rows);
    // The terms a search produced rows for, kept until the list is cleared (FoundTermsOf).
    void NoteFoundTerms(const TermList& terms) { results_.NoteFoundTerms(terms); }
    void RenumberResults();
    void Clear();

    // Text of a column as shown (0 序号 … 6 内容信息).
    static const std::string& Column(const ResultRow& row, int column);

  private:
    QString Caption(int section) const override;

    ResultList results_;
};

}  // namespace tavolix
