// What the window program sets up once for the whole application: its names and Qt's own texts
// in the window's language.
#pragma once

class QApplication;

namespace tavolix {

// Loads Qt's Chinese translations, so that Qt's own dialogs and buttons (file dialogs, OK and
// Cancel) speak the window's language; false when they are not installed.
bool InstallQtTranslations(QApplication& app);

// Names the application (and its desktop entry) and installs the translations.
void SetUpApplication(QApplication& app);

}  // namespace tavolix
