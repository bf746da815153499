#include "shell/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

namespace tavolix {

namespace {

const QString kTitle = QStringLiteral("Tavolix");

}  // namespace

QString ToQtFilter(const QString& filter) {
    QStringList out;
    for (const QString& entry : filter.split(QStringLiteral("||"), Qt::SkipEmptyParts)) {
        qsizetype bar = entry.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            out << entry;
            continue;
        }
        QString patterns = entry.mid(bar + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << entry.left(bar) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

void QtDialogs::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, kTitle, text);
}

void QtDialogs::Info(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kTitle, text);
}

bool QtDialogs::Question(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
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

void QtDialogs::OpenUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

}  // namespace tavolix
