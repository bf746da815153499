// The import window: loads a sheet or a text file into a grid, cleans its cells and appends a
// column, a row or everything to the main window's search box.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "import/ui/import_models.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace tavolix {

class ShellHost;

// The filter of the window's open-file dialog.
inline constexpr const char* kImportFilter =
    "文档文件(*.xls;*.xlsx;*.et;*.txt)|*.xls;*.xlsx;*.et;*.txt";

class ImportWindow final : public QDialog {
    Q_OBJECT
  public:
    // Workbooks are read by the host's office, in a document of their own that is closed again
    // before the load ends; the office is started when it is not running.
    explicit ImportWindow(ShellHost& host, QWidget* parent = nullptr);
    ~ImportWindow() override;

    const ImportGridModel& Grid() const { return *grid_; }
    // True while a workbook is being read.
    bool Loading() const { return loading_; }

    // The commands of the buttons.
    void LoadImportSource();
    void ImportColumn();
    void ImportRow();
    void ImportAll();
    void StripPrefix();
    void StripInner();
    void StripSuffix();

  signals:
    // The office check made when the window opens is done (false: no office).
    void officeChecked(bool started);
    // A load has ended: the grid holds the file (true) or the load failed (false).
    void sourceLoaded(bool ok);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CheckOffice();
    void LoadText(const QString& path);
    void LoadSheet(const QString& path);
    void Append(const std::string& text);
    void CleanUp(QLineEdit* box, ImportGridModel::CleanUp operation);
    void FitColumns();
    void SetBusy(bool busy);

    ShellHost& host_;
    QWidget* body_;
    QLineEdit* pathBox_;
    QComboBox* columnBox_;
    QComboBox* rowBox_;
    QLineEdit* prefixBox_;
    QLineEdit* innerBox_;
    QLineEdit* suffixBox_;
    QTreeView* view_;
    ImportGridModel* grid_;
    CountListModel* columns_;
    CountListModel* rows_;
    bool loading_ = false;
};

}  // namespace tavolix
