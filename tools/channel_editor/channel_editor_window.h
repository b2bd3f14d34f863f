// Kanavel's main window "База каналов": an empty frame whose one menu item,
// "Загрузить", opens the channel base dialog (opened once at start as well).
#pragma once

#include "tools/common/prompts.h"

#include <QMainWindow>

#include <string>

class QAction;

namespace kanavel {

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(tools::Prompts prompts = tools::Prompts::messageBoxes(),
                        std::string path = "chanel.bas");

    QAction* loadAction() const { return m_load; }

    // Opens a new channel base dialog over the window's rectangle, which reads
    // the file again, and waits until it is closed.
    void openChannelBase();

    // The program's start: the window covers the available screen before it
    // is shown maximised, so that the dialog opened over its rectangle is as
    // large even before (or without) a window manager that maximises it; the
    // channel base dialog opens as soon as the event loop runs.
    void showAtStart();

private:
    tools::Prompts m_prompts;
    std::string m_path;
    QAction* m_load = nullptr;
};

} // namespace kanavel
