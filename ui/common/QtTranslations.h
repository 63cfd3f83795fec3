#pragma once

class QCoreApplication;

namespace lumenfold::ui {

/// Installs Qt's own Simplified Chinese texts (standard buttons, file dialogs, context menus)
/// on the application, so that they speak the language of our windows whatever the system's
/// locale. False when the translation files are missing (they come with the system's Qt
/// translations package); the texts stay English then.
bool installQtChineseTranslations(QCoreApplication& application);

}  // namespace lumenfold::ui
