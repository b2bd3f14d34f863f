// arkivo: day file to semicolon-separated text. Without arguments the dialog,
// with file names the command line ("arkivo --help").
#include "tools/archive_export/command_line.h"
#include "tools/archive_export/export_dialog.h"
#include "platform/qt_translations.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::string error = arkivo::takeDirOption(args); !error.empty()) {
        std::fprintf(stderr, "arkivo: %s\n", error.c_str());
        return 1;
    }
    if (arkivo::wantsCommandLine(args))
        return arkivo::runCommandLine(args, stdout, stderr, ::isatty(STDERR_FILENO) == 1);

    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Arkivo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkivo"));
    arkivo::CExportDlg dialog;
    dialog.exec();
    return 0;
}
