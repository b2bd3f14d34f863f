// vistrel: the display editor, on "display.dat" and "chanel.bas" in the
// working directory.
#include "platform/program_options.h"
#include "platform/qt_translations.h"
#include "tools/display_editor/display_editor_dialog.h"

#include <QApplication>
#include <QTimer>

#include <csignal>

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, reported like a full
    // disk, instead of ending the program with its file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    platform::ProgramOptions options(QStringLiteral("vistrel"),
        QStringLiteral("Редактор экранов \"display.dat\" по базе каналов \"chanel.bas\" в рабочем каталоге."));
    if (const auto status = options.parseAndEnter(argc, argv))
        return *status;

    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vistrel"));
    vistrel::CDisplayEditorDlg dialog;
    QTimer::singleShot(0, &dialog, &vistrel::CDisplayEditorDlg::reportLoad);
    dialog.exec();
    return 0;
}
