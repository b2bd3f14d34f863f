// arkivo-dialog: Arkivo's window, which "arkivo" without arguments opens.
#include "tools/archive_export/export_dialog.h"
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "platform/qt_station_folder.h"
#include "platform/qt_translations.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    // With the signal ignored, an export that hits a file-size limit fails as a write error the
    // dialog can tell, instead of ending the window.
    platform::ignoreFileSizeSignal();
    platform::OptionParser options({"arkivo-dialog", platform::Language::Russian, {},
        "Окно Arkivo: выгрузка файла дня рабочего каталога в текстовый файл или таблицу.\n"
        "Его открывает \"arkivo\" без аргументов.", {}});
    if (const auto status = options.parse(argc, argv))
        return *status;
    if (const auto status = options.enterDirectory())
        return *status;
    // Has to come before QApplication, which aborts the process itself when it cannot reach a
    // display; here main can still return a status.
    if (const auto status = platform::refuseWithoutDisplay("arkivo-dialog", "arkivo ФАЙЛ.arh"))
        return *status;
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Arkivo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkivo"));
    if (options.inStationFolder())
        platform::offerDemoFiles(QStringLiteral("Arkivo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/arkivo/icons/arkivo.svg")));
    // Declared after app and so destroyed before it, as widgets must be. A refused export is told
    // in the window and leaves the exit status 0.
    arkivo::CExportDlg dialog;
    dialog.exec();
    return 0;
}
