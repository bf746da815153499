#include "shell/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tavolix {

bool InstallQtTranslations(QApplication& app) {
    // The window speaks Chinese whatever the system's language, and so do Qt's dialogs.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(&app);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void SetUpApplication(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    // Ties the windows to the installed desktop entry (taskbar icon and progress).
    QGuiApplication::setDesktopFileName(QStringLiteral("tavolix"));
    InstallQtTranslations(app);
}

}  // namespace tavolix
