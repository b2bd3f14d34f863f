/*
 * Wires one menu action to a modal dialog that lives on the stack of its handler, so the handler
 * returns only when the dialog is closed.
 */
#include "tools/channel_editor/channel_editor_window.h"

#include "tools/channel_editor/channel_base_dialog.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

namespace kanavel {

CMainFrame::CMainFrame(tools::Prompts prompts, std::string path)
    : m_prompts(std::move(prompts)), m_path(std::move(path))
{
    setWindowTitle(QStringLiteral("База каналов"));
    QMenu* menu = menuBar()->addMenu(QStringLiteral("База каналов"));
    m_load = menu->addAction(QStringLiteral("Загрузить"));
    connect(m_load, &QAction::triggered, this, &CMainFrame::openChannelBase);
    setCentralWidget(new QWidget(this));
}

void CMainFrame::openChannelBase()
{
    CChBase dialog(this, m_prompts, m_path);
    dialog.coverWithin(geometry());
    dialog.exec();
}

void CMainFrame::showAtStart()
{
    if (const QScreen* s = screen())
        setGeometry(s->availableGeometry());
    showMaximized();
    // A direct call would block here until the dialog closed, before main could reach app.exec().
    QTimer::singleShot(0, this, &CMainFrame::openChannelBase);
}

} // namespace kanavel
