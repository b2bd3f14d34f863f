// kanavel: the channel base editor, on "chanel.bas" in the working directory.
#include "platform/program_options.h"
#include "platform/qt_translations.h"
#include "tools/channel_editor/channel_editor_window.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include <csignal>

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG, reported like a full
    // disk, instead of ending the program with its file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    platform::ProgramOptions options(QStringLiteral("kanavel"),
        QStringLiteral("Редактор базы каналов \"chanel.bas\" в рабочем каталоге."));
    if (const auto status = options.parseAndEnter(argc, argv))
        return *status;

    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Kanavel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kanavel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kanavel/icons/kanavel.svg")));
    kanavel::CMainFrame window;
    // The window covers the screen before it is shown, so that the dialog opened
    // over its rectangle is as large even before (or without) a window manager
    // that maximises it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    QTimer::singleShot(0, &window, &kanavel::CMainFrame::openChannelBase);
    return app.exec();
}
