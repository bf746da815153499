#include "shell/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <cmath>

namespace tavolix {

namespace {

// The desktop file the entry belongs to; the package installs the program's under this name.
const char* const kAppUri = "application://tavolix.desktop";

// Only a bus that is already there: asking for the session bus without one may start a daemon.
bool SessionBusAvailable() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

}  // namespace

TaskbarProgress::TaskbarProgress() : enabled_(SessionBusAvailable()) {}

void TaskbarProgress::Show(double fraction) { Send(fraction, true); }

void TaskbarProgress::Hide() { Send(0.0, false); }

void TaskbarProgress::Send(double fraction, bool visible) {
    if (!enabled_) return;
    if (visible == sentVisible_ && (!visible || std::abs(fraction - sentFraction_) < 0.01)) return;
    sentFraction_ = fraction;
    sentVisible_ = visible;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        enabled_ = false;
        return;
    }
    QDBusMessage message = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/tavolix"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    message << QString::fromLatin1(kAppUri) << properties;
    bus.send(message);
}

}  // namespace tavolix
