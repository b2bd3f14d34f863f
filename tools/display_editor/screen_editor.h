// The display editor without a screen: the screen set of "display.dat", the
// channels of "chanel.bas", the chosen kind, the remembered tab of every kind,
// the current screen and the screen name's edited flag. The dialog shows what
// this class holds and passes every user action to it.
#pragma once

#include "formats/channel_base.h"
#include "formats/display_file.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// One row of either list: the four column texts.
struct ListRow {
    std::string number;
    std::string code;
    std::string address;
    std::string reg;

    bool operator==(const ListRow&) const = default;
};

inline constexpr const char* kEmptySlotText = "--=EMPTY=--";

class ScreenEditor {
public:
    // Reads both files. Returns what the user should be told: a file that could
    // not be read, lines or values that were left out. A missing "display.dat"
    // is a new, empty screen set and needs no message.
    std::vector<std::string> load(const std::string& displayPath = formats::kDisplayFileName,
                                  const std::string& channelPath = formats::kChannelBaseFileName);

    const formats::ScreenSet& screens() const { return m_screens; }
    int channelCount() const { return static_cast<int>(m_channels.size()); }

    std::optional<int> currentKind() const { return m_kind; }
    // The screen shown in the slot list, or null.
    const formats::CDisplayScreen* currentScreen() const;
    // The selected tab of the current kind; -1 when it has no tab.
    int selectedTab() const;
    // The labels of the current kind's tabs: its screens' names in set order.
    std::vector<std::string> tabLabels() const;

    // Row i of the channel base list: "i", code, "Adr :…", "Reg :…".
    ListRow channelRow(int i) const;
    // The rows of the slot list: one per listed slot of the current screen,
    // numbered from 1.
    int slotRowCount() const;
    ListRow slotRow(int j) const;

    // The actions. Each does nothing (and returns false) when its precondition
    // does not hold: a chosen kind, a current screen, a chosen row.
    void chooseKind(int kind);
    void chooseTab(int tab);
    bool addScreen();
    bool canDeleteScreen() const { return currentScreen() != nullptr; }
    bool deleteScreen(); // the dialog asks first
    bool putChannel(int channelRow, int slotRow);
    bool clearSlot(int slotRow);

    // The name field: a key press sets the edited flag; a change of the text
    // renames the current screen only while the flag is set (and clears it);
    // a completed entry renames it in any case. True when the name was taken.
    void nameKeyPressed() { m_nameEdited = true; }
    bool nameTextChanged(const std::string& text);
    bool nameEntryCompleted(const std::string& text);
    bool nameEdited() const { return m_nameEdited; }

    // Writes the screen set. Empty on success, otherwise the error; the old
    // file then stays as it was.
    std::string save(const std::string& path = formats::kDisplayFileName) const;

private:
    formats::CDisplayScreen* current();
    void selectTab(int tab);
    bool rename(const std::string& text);

    formats::ScreenSet m_screens;
    std::vector<formats::ChannelListEntry> m_channels;
    std::optional<int> m_kind;
    std::array<int, formats::kPageKinds> m_rememberedTab{};
    std::optional<std::size_t> m_current; // position in m_screens
    bool m_nameEdited = false;
};

} // namespace vistrel
