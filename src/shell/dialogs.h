// Message boxes, file dialogs, popups and the other blocking shell services, behind one
// interface so that tests can answer them in advance.
#pragma once

#include <QPoint>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace tavolix {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void Error(QWidget* parent, const QString& text) = 0;
    virtual void Info(QWidget* parent, const QString& text) = 0;
    // OK/Cancel question with the question icon; true for OK.
    virtual bool Question(QWidget* parent, const QString& text) = 0;
    // `filter` in the "description|patterns" form; patterns separated by ";". Empty on cancel.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& defaultSuffix) = 0;
    virtual QString Folder(QWidget* parent, const QString& title) = 0;
    // Pops `menu` up at `globalPos` and returns the chosen item (null when none).
    virtual QAction* PopUp(QMenu* menu, const QPoint& globalPos) = 0;
    virtual void Beep() = 0;
    // Opens `url` in the default browser; false when no browser could be started for it.
    virtual bool OpenUrl(const QString& url) = 0;
};

// The real thing: Qt's message boxes and dialogs.
class QtDialogs final : public Dialogs {
  public:
    void Error(QWidget* parent, const QString& text) override;
    void Info(QWidget* parent, const QString& text) override;
    bool Question(QWidget* parent, const QString& text) override;
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter) override;
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& defaultSuffix) override;
    QString Folder(QWidget* parent, const QString& title) override;
    QAction* PopUp(QMenu* menu, const QPoint& globalPos) override;
    void Beep() override;
    bool OpenUrl(const QString& url) override;
};

// The filters of the main window's three file dialogs.
inline constexpr const char* kSpreadsheetFilter = "Excel文件(*.xls;*.xlsx;*.et)|*.xls;*.xlsx;*.et";
inline constexpr const char* kRecordFilter = "方案记录(*.tvrx)|*.tvrx";
inline constexpr const char* kRecordSuffix = ".tvrx";
inline constexpr const char* kExportFilter = "TXT文档|*.txt";
inline constexpr const char* kExportSuffix = ".txt";
inline constexpr const char* kExportTitle = "保存文件";

// "Excel文件(*.xls;*.xlsx;*.et)|*.xls;*.xlsx;*.et" in the form Qt's file dialogs read, the
// patterns named once: "Excel文件(*.xls *.xlsx *.et)"; entries separated by "||" become Qt's
// ";;"-separated list.
QString ToQtFilter(const QString& filter);

// The least width of a message box whose title bar shows `title` whole beside the window
// manager's buttons.
int MessageBoxWidthFor(const QString& title);

}  // namespace tavolix
