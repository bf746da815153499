#include "support/gui/harness.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

// Qt and fontconfig keep caches for the life of the process; the UNO runtime of a window test
// over a real office keeps its type descriptions in cycles it never frees, and its headers'
// type singletons leave a copy behind when two threads first use a type at once.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\nleak:libQt6XcbQpa.so\nleak:libqoffscreen.so\n"
           "leak:libuno_cppu.so\nleak:libuno_sal.so\nleak:StaticWithInit\n";
}

namespace tavolix::testing {

namespace {

// The offscreen platform warns about window hints it cannot show; that is all noise here.
QtMessageHandler previousHandler = nullptr;

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains("propagateSizeHints") || text.contains("XDG_RUNTIME_DIR")) return;
    if (previousHandler) previousHandler(type, context, text);
}

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        previousHandler = qInstallMessageHandler(QuietMessages);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

  private:
    QApplication* app_ = nullptr;
};

// This file is linked into every GUI test program as an object, so the environment is always
// registered.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <class T>
T Next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
}

}  // namespace

void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.kind << ", " << s.text.toStdString() << "}";
}

void ScriptedDialogs::Error(QWidget*, const QString& text) {
    shown.push_back({Shown::Error, text});
}

void ScriptedDialogs::Info(QWidget*, const QString& text) { shown.push_back({Shown::Info, text}); }

bool ScriptedDialogs::Question(QWidget*, const QString& text) {
    shown.push_back({Shown::Question, text});
    return Next(answers, false);
}

QString ScriptedDialogs::OpenFile(QWidget*, const QString&, const QString& filter) {
    shown.push_back({Shown::OpenFile, filter});
    return Next(files, QString());
}

QString ScriptedDialogs::SaveFile(QWidget*, const QString&, const QString& filter, const QString&) {
    shown.push_back({Shown::SaveFile, filter});
    return Next(saveFiles, QString());
}

QString ScriptedDialogs::Folder(QWidget*, const QString& title) {
    shown.push_back({Shown::Folder, title});
    return Next(folders, QString());
}

QAction* ScriptedDialogs::PopUp(QMenu* menu, const QPoint&) {
    shown.push_back({Shown::Popup, menu->objectName()});
    const QString choice = Next(popupChoices, QString());
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->text() == choice) {
            action->trigger();
            return action;
        }
    }
    return nullptr;
}

void ScriptedDialogs::Beep() { shown.push_back({Shown::Beep, {}}); }

bool ScriptedDialogs::OpenUrl(const QString& url) {
    shown.push_back({Shown::Url, url});
    return Next(urlOpens, true);
}

}  // namespace tavolix::testing
