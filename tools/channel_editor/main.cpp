// kanavel: the channel base editor, on "chanel.bas" in the working directory.
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "platform/qt_station_folder.h"
#include "platform/qt_translations.h"
#include "tools/channel_editor/channel_editor_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser options({"kanavel", platform::Language::Russian, {},
        "Редактор базы каналов \"chanel.bas\" в рабочем каталоге.", {}});
    // What counts is that a status is present, not its value, so a status of 0 ends the program
    // too.
    if (const auto status = options.parse(argc, argv))
        return *status;
    if (const auto status = options.enterDirectory())
        return *status;
    // Asked before QApplication is constructed, because that constructor aborts the process when
    // it finds no usable display.
    if (const auto status = platform::refuseWithoutDisplay("kanavel", ""))
        return *status;

    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Kanavel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kanavel"));
    if (options.inStationFolder())
        platform::offerDemoFiles(QStringLiteral("Kanavel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kanavel/icons/kanavel.svg")));
    // Takes the default path, which is relative, so the working directory must be settled by this
    // point.
    kanavel::CMainFrame window;
    window.showAtStart();
    return app.exec();
}
