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

#include <optional>
#include <string>

class QPushButton;
class QTimer;
class QTableWidget;
class QTableWidgetItem;

namespace kanavel {

// The client rectangle of a window that should cover wanted, moved and shrunk
// so that the window with its frame (the window manager's title bar and
// borders) lies inside available.
QRect fitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame);

// Where a dialog that covers a wanted rectangle stands, as its frame becomes
// known. A window manager reports the frame only after it has framed the
// window, which on the program's first open comes after the dialog was placed
// on the screen without one; each frame reported afterwards that differs from
// the one the dialog was placed for places it again. A frame seen again
// leaves the dialog where the user may have moved it.
class ScreenPlacement {
public:
    void setWanted(const QRect& wanted);
    // The rectangle to give the dialog now, or nothing when it stands where it
    // should for this frame already.
    std::optional<QRect> place(const QRect& current, const QRect& available, const QMargins& frame);

private:
    QRect m_wanted;
    std::optional<QMargins> m_placedFor;
};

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
    bool event(QEvent* event) override;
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
    ScreenPlacement m_placement;
    QTimer* m_frameWatch = nullptr;
    int m_frameChecks = 0;
};

} // namespace kanavel
