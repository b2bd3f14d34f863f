// The channel base dialog "База каналов": the grid over "chanel.bas" with
// "+" (append the default row), "-" (delete the current row after a question)
// and "SAVE" (write the whole grid and close). Closing in any other way asks
// first whether unsaved changes are to be saved.
#pragma once

#include "tools/channel_editor/channel_grid.h"
#include "tools/common/prompts.h"

#include <QDialog>
#include <QMargins>
#include <QRect>

#include <string>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kanavel {

// The client rectangle of a window that should cover wanted, moved and shrunk
// so that the window with its frame (the window manager's title bar and
// borders) lies inside available.
QRect fitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame);

class CChBase : public QDialog {
    Q_OBJECT

public:
    explicit CChBase(QWidget* parent = nullptr,
                     tools::Prompts prompts = tools::Prompts::messageBoxes(),
                     std::string path = formats::kChannelBaseFileName);

    QTableWidget* grid() const { return m_grid; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* saveButton() const { return m_save; }
    const ChannelGrid& model() const { return m_model; }
    // True after an edit that "SAVE" has not written yet.
    bool modified() const { return m_modified; }

    // Covers wanted (the main window's rectangle) as far as the screen allows,
    // so that "SAVE" and the grid's scroll bars are never off the screen.
    void coverWithin(const QRect& wanted);

    // Esc, the window's close button: with unsaved changes asks "Сохранить  ?";
    // Yes saves and closes (stays open when the file cannot be written), No
    // closes and discards them.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitToScreen();
    void fillRow(int row);
    void numberRows();
    void addRow();
    void deleteRow();
    void save();
    void cellChanged(QTableWidgetItem* item);

    tools::Prompts m_prompts;
    std::string m_path;
    ChannelGrid m_model;
    QTableWidget* m_grid = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_save = nullptr;
    bool m_filling = false;
    bool m_modified = false;
    QRect m_wanted;
};

} // namespace kanavel
