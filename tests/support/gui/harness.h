// Common ground of the GUI tests: Qt's offscreen application (set up once per test program),
// dialogs answered from queues that record what was shown, and waits without deadlines.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <deque>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "shell/dialogs.h"

namespace tavolix::testing {

// No deadline: a hang is caught by the test runner's time limit, never by a timed assertion.
template <class Pred>
void WaitUntil(Pred pred) {
    while (!pred()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lets posted events, layouts and resizes take effect.
void Settle();

struct Shown {
    enum Kind { Error, Info, Question, OpenFile, SaveFile, Folder, Popup, Beep, Url } kind;
    QString text;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s);

// Answers every dialog from the queues the test fills, and records what was shown: the text of
// a message, the filter of a file dialog, the title of a folder browser, the name of a popup.
class ScriptedDialogs final : public Dialogs {
  public:
    std::vector<Shown> shown;
    std::deque<QString> files, saveFiles, folders;
    std::deque<bool> answers;
    std::deque<QString> popupChoices;  // item captions; an empty text closes the popup
    std::deque<bool> urlOpens;         // whether a browser opens each address; default yes

    void Error(QWidget*, const QString& text) override;
    void Info(QWidget*, const QString& text) override;
    bool Question(QWidget*, const QString& text) override;
    QString OpenFile(QWidget*, const QString&, const QString& filter) override;
    QString SaveFile(QWidget*, const QString&, const QString& filter, const QString&) override;
    QString Folder(QWidget*, const QString& title) override;
    QAction* PopUp(QMenu* menu, const QPoint&) override;
    void Beep() override;
    bool OpenUrl(const QString& url) override;

    std::vector<Shown> Take() { return std::exchange(shown, {}); }
};

}  // namespace tavolix::testing
