// arkivo-dialog: Arkivo's window, which "arkivo" without arguments opens.
#include "tools/archive_export/export_dialog.h"
#include "platform/qt_translations.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, reported like a full
    // disk, instead of ending the program with its file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Arkivo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkivo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/arkivo/icons/arkivo.svg")));
    arkivo::CExportDlg dialog;
    dialog.exec();
    return 0;
}
