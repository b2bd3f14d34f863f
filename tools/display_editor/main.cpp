// vistrel: the display editor, on "display.dat" and "chanel.bas" in the
// working directory.
#include "tools/display_editor/display_editor_dialog.h"
#include "platform/qt_translations.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::loadQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    vistrel::CDisplayEditorDlg dialog;
    QTimer::singleShot(0, &dialog, &vistrel::CDisplayEditorDlg::reportLoad);
    dialog.exec();
    return 0;
}
