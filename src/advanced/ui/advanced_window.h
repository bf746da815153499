// The advanced search window: a condition, a content box and a search button for the search by
// cell and for the search by row, each searching the main window's file list.
#pragma once

#include <QDialog>
#include <QStringList>

#include "advanced/condition_scan.h"

class QComboBox;
class QPushButton;

namespace tavolix {

class ShellHost;
class TermEdit;

class AdvancedWindow final : public QDialog {
    Q_OBJECT
  public:
    // Built afresh for every opening: both content boxes empty, both conditions "同时存在".
    explicit AdvancedWindow(ShellHost& host, QWidget* parent = nullptr);

    // The texts of the condition boxes, in the order of SearchCondition.
    static QStringList ConditionTexts();

  private:
    struct Group {
        QComboBox* condition = nullptr;
        TermEdit* content = nullptr;
        QPushButton* search = nullptr;
    };
    // `names`: the layout names of the frame, the two labels, the condition box, the content
    // box and the button.
    Group AddGroup(const char* caption, const char* const (&names)[6]);
    void Search(ConditionScope scope, const Group& group);

    ShellHost& host_;
    Group byCell_;
    Group byRow_;
    bool searching_ = false;
};

}  // namespace tavolix
