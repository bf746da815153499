#include "shell/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace tavolix {

namespace {

const QString kTitle = QStringLiteral("Tavolix");

// How long a browser launcher may take to say that it found no browser; one still running then
// has found one.
constexpr int kLauncherVerdictMs = 2000;

QMessageBox::StandardButton ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, kTitle, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // A short message makes a box so narrow that the title bar cuts the title: a spacer across
    // the box's grid keeps it wide enough.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(MessageBoxWidthFor(kTitle), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

QString ToQtFilter(const QString& filter) {
    QStringList out;
    for (const QString& entry : filter.split(QStringLiteral("||"), Qt::SkipEmptyParts)) {
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            out << entry;
            continue;
        }
        QString description = entry.left(bar).trimmed();
        const QStringList patterns = entry.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // A description that already names its patterns in brackets gets Qt's form of them in
        // place; otherwise they follow it.
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        const QString named = open >= 0 && description.endsWith(QLatin1Char(')'))
                                  ? description.mid(open + 1, description.size() - open - 2)
                                  : QString();
        if (!named.isEmpty() &&
            named.split(QRegularExpression(QStringLiteral("[; ]")), Qt::SkipEmptyParts) == patterns)
            description.truncate(open);
        else
            description += QLatin1Char(' ');
        out << description + QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

int MessageBoxWidthFor(const QString& title) {
    // The title bar's font is the window manager's; a bold application font is a fair guess,
    // and the allowance covers the window icon and three buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    return std::max(240, QFontMetrics(font).horizontalAdvance(title) + 180);
}

void QtDialogs::Error(QWidget* parent, const QString& text) {
    ShowBox(parent, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::Info(QWidget* parent, const QString& text) {
    ShowBox(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::Question(QWidget* parent, const QString& text) {
    return ShowBox(parent, QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel,
                   QMessageBox::Ok) == QMessageBox::Ok;
}

QString QtDialogs::OpenFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), ToQtFilter(filter));
}

QString QtDialogs::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& defaultSuffix) {
    QFileDialog dialog(parent, title, QString(), ToQtFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix.startsWith(QLatin1Char('.')) ? defaultSuffix.mid(1)
                                                                       : defaultSuffix);
    // A name typed without an extension takes the one of the type chosen in the dialog.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        static const QRegularExpression kOnePattern(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
        QRegularExpressionMatch match = kOnePattern.match(f);
        if (match.hasMatch()) dialog.setDefaultSuffix(match.captured(1));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString QtDialogs::Folder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

QAction* QtDialogs::PopUp(QMenu* menu, const QPoint& globalPos) { return menu->exec(globalPos); }

void QtDialogs::Beep() { QApplication::beep(); }

bool QtDialogs::OpenUrl(const QString& url) {
    // Qt hands the address to xdg-open and reports success as soon as that has started, also
    // when it then finds no browser. Run it here and wait a moment for its verdict instead.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) return QDesktopServices::openUrl(QUrl(url));
    auto* process = new QProcess(qApp);
    process->setProgram(launcher);
    process->setArguments({url});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QTimer verdict;
    verdict.setSingleShot(true);
    QObject::connect(&verdict, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // A launcher that stays (a browser started in the foreground) is left to end by itself.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start();
    verdict.start(kLauncherVerdictMs);
    if (process->state() != QProcess::NotRunning) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (process->state() != QProcess::NotRunning) return true;
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
                    process->error() == QProcess::UnknownError;
    process->deleteLater();
    return ok;
}

}  // namespace tavolix
