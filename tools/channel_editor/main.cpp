// kanavel: the channel base editor, on "chanel.bas" in the working directory.
#include "tools/channel_editor/channel_editor_window.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kanavel"));
    kanavel::CMainFrame window;
    window.showMaximized();
    QTimer::singleShot(0, &window, &kanavel::CMainFrame::openChannelBase);
    return app.exec();
}
