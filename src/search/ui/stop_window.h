// The small modal window that lets the user stop a long run between two files.
#pragma once

#include <QDialog>

#include "search/model.h"

class QPushButton;

namespace tavolix {

class StopWindow final : public QDialog {
    Q_OBJECT
  public:
    // The button sets `stop`; nothing else does.
    explicit StopWindow(StopFlag& stop, QWidget* parent = nullptr);

    QPushButton* StopButton() const { return button_; }
    // Closes the window for good at the end of the run; until then it cannot be closed.
    void Finish();
    bool Finished() const { return finished_; }

  signals:
    void stopRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    StopFlag& stop_;
    QPushButton* button_;
    bool finished_ = false;
};

}  // namespace tavolix
