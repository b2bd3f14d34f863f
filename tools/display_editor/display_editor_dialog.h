// The display editor's dialog "Редактор представления данных": seven kind
// buttons, the tab strip of the chosen kind's screens, the channel base list,
// the slot list of the current screen, the screen name field, the buttons
// that add and delete screens and put and clear slots, and "SAVE".
#pragma once

#include "tools/common/prompts.h"
#include "tools/display_editor/screen_editor.h"

#include <QDialog>

#include <array>
#include <string>

class QLineEdit;
class QTabBar;
class QToolButton;
class QPushButton;
class QTreeWidget;

namespace vistrel {

class CDisplayEditorDlg : public QDialog {
    Q_OBJECT

public:
    explicit CDisplayEditorDlg(QWidget* parent = nullptr,
                               tools::Prompts prompts = tools::Prompts::messageBoxes(),
                               std::string displayPath = formats::kDisplayFileName,
                               std::string channelPath = formats::kChannelBaseFileName);

    // Tells what loading found (unreadable files, lines left out); the program
    // calls it once the dialog is on the screen.
    void reportLoad();

    const ScreenEditor& editor() const { return m_editor; }
    QToolButton* kindButton(int kind) const { return m_kinds[static_cast<std::size_t>(kind)]; }
    QTabBar* tabs() const { return m_tabs; }
    QTreeWidget* channelList() const { return m_channelList; }
    QTreeWidget* slotList() const { return m_slotList; }
    QLineEdit* nameField() const { return m_name; }
    QToolButton* addScreenButton() const { return m_addScreen; }
    QToolButton* deleteScreenButton() const { return m_deleteScreen; }
    QToolButton* putChannelButton() const { return m_putChannel; }
    QToolButton* clearSlotButton() const { return m_clearSlot; }
    QPushButton* saveButton() const { return m_save; }

    // Closing asks "Сохранить  ?": Yes writes "display.dat" and closes, No closes.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseKind(int kind);
    void refillTabs();
    void showScreen();
    void addScreen();
    void deleteScreen();
    void putChannel();
    void clearSlot();
    void nameChanged(const QString& text);
    void nameCompleted();
    void saveAndClose();
    bool save();

    tools::Prompts m_prompts;
    std::string m_displayPath;
    ScreenEditor m_editor;
    std::vector<std::string> m_loadMessages;

    std::array<QToolButton*, formats::kPageKinds> m_kinds{};
    QTabBar* m_tabs = nullptr;
    QTreeWidget* m_channelList = nullptr;
    QTreeWidget* m_slotList = nullptr;
    QLineEdit* m_name = nullptr;
    QToolButton* m_addScreen = nullptr;
    QToolButton* m_deleteScreen = nullptr;
    QToolButton* m_putChannel = nullptr;
    QToolButton* m_clearSlot = nullptr;
    QPushButton* m_save = nullptr;
    bool m_refreshing = false;
};

} // namespace vistrel
