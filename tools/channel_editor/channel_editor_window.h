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

private:
    tools::Prompts m_prompts;
    std::string m_path;
    QAction* m_load = nullptr;
};

} // namespace kanavel
