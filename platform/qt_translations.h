// Qt's own texts (standard buttons, file and colour dialogs, the calendar) in
// the station's language.
#pragma once

class QCoreApplication;

namespace platform {

// Installs Qt's Russian translations on app and makes Russian the default
// locale of Qt's widgets (month and day names of the calendar). Numbers the
// station writes or reads keep the C locale, which this does not touch.
// False when the translation files are not installed: Qt's texts then stay
// in English.
bool loadQtTranslations(QCoreApplication& app);

} // namespace platform
