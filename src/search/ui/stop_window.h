// The small modal window that lets the user stop a long run between two files.
#pragma once

#include <QDialog>
#include <functional>

#include "search/model.h"

class QPushButton;

namespace tavolix {

class StopWindow final : public QDialog {
    Q_OBJECT
  public:
    // The button sets `stop`; nothing else does.
    explicit StopWindow(StopFlag& stop, QWidget* parent = nullptr);

    QPushButton* StopButton() const { return button_; }
    // Moves the window so that it shows in the middle of `window` (on the screen's free area).
    void CentreOver(const QWidget* window);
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

// A long run: `work` goes on a thread of its own while this thread serves the windows and shows
// the stop window (once the run has lasted `showDelayMs`, so that short runs do not flash it).
// Returns when `work` has returned, with the stop window gone; an exception of `work` is rethrown
// here. `started` is called with the window just before the wait begins. The caller sets `stop`
// to false beforehand and disables its window. The window has no owner; it shows centred over
// `centreOver` when given.
void RunWithStopWindow(StopFlag& stop, const std::function<void()>& work, int showDelayMs = 300,
                       const std::function<void(StopWindow*)>& started = {},
                       const QWidget* centreOver = nullptr);

}  // namespace tavolix
