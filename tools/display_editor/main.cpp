// vistrel: the display editor, on "display.dat" and "chanel.bas" in the
// working directory.
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "platform/qt_station_folder.h"
#include "platform/qt_translations.h"
#include "tools/display_editor/display_editor_dialog.h"

#include <QApplication>
#include <QTimer>

// Runs the editor as one modal dialog. Each start-up check may end the program with its own exit
// status before a window exists; once the dialog closes the status is 0, whatever was done in it.
int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser options({"vistrel", platform::Language::Russian, {},
        "Редактор экранов \"display.dat\" по базе каналов \"chanel.bas\" в рабочем каталоге.", {}});
    if (const auto status = options.parse(argc, argv))
        return *status;
    if (const auto status = options.enterDirectory())
        return *status;
    if (const auto status = platform::refuseWithoutDisplay("vistrel", ""))
        return *status;

    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vistrel"));
    if (options.inStationFolder())
        platform::offerDemoFiles(QStringLiteral("Vistrel"));
    vistrel::CDisplayEditorDlg dialog;
    // A zero timer fires only when an event loop runs, here the one inside exec(), so reportLoad
    // comes after the dialog is shown and not before.
    QTimer::singleShot(0, &dialog, &vistrel::CDisplayEditorDlg::reportLoad);
    dialog.exec();
    return 0;
}
