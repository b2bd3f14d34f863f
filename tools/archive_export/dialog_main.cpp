// arkivo-dialog: Arkivo's window, which "arkivo" without arguments opens.
#include "tools/archive_export/export_dialog.h"
#include "platform/qt_translations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Arkivo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkivo"));
    arkivo::CExportDlg dialog;
    dialog.exec();
    return 0;
}
