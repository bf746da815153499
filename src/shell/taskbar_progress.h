// The progress of a long run on the program's taskbar entry, for desktops that show one.
#pragma once

namespace tavolix {

// Qt 6 offers no taskbar progress on Linux; the launcher-entry signal on the session bus is what
// the desktops that show such progress (KDE Plasma, docks, Unity) listen to. Without a session
// bus nothing is sent.
class TaskbarProgress {
  public:
    TaskbarProgress();
    // `fraction` from 0 to 1.
    void Show(double fraction);
    void Hide();

  private:
    void Send(double fraction, bool visible);
    bool enabled_ = false;
    // What was sent last: a run sends one signal per hundredth, not one per file.
    double sentFraction_ = 0.0;
    bool sentVisible_ = false;
};

}  // namespace tavolix
