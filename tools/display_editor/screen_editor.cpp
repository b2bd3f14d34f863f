/*
 * Holds the state behind the editor dialog and carries out its actions on it. Screens of different
 * kinds lie mixed in one set, so a tab number counts only the screens of the chosen kind, while
 * m_current is a position in the whole set. selectTab translates the first into the second and is
 * run again after a change of kind or tab and after adding or deleting a screen. Slots hold
 * channel indices, with -1 for empty, and are turned into codes and addresses only when a row is
 * asked for. Changes stay in memory until save writes the set.
 */
#include "tools/display_editor/screen_editor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vistrel {

namespace {

std::string adr(std::int32_t v) { return "Adr :" + std::to_string(v); }
std::string reg(std::int32_t v) { return "Reg :" + std::to_string(v); }

} // namespace

// Starts from a fresh editor, so the chosen kind, remembered tabs and edits are dropped too. The
// two files are read independently: an error in one is reported and leaves its part empty, and the
// other is still loaded.
std::vector<std::string> ScreenEditor::load(const std::string& displayPath,
                                            const std::string& channelPath)
{
    std::vector<std::string> messages;
    *this = ScreenEditor();

    std::error_code ec;
    // When the check itself fails, ec is set and the file is read anyway, so the user gets an
    // error instead of a seemingly new, empty set.
    if (std::filesystem::exists(displayPath, ec) || ec) {
        formats::DisplayLoad display =
            formats::readDisplayFile(displayPath, formats::kEditorScreenCapacity);
        if (!display.ok()) {
            messages.push_back(display.error);
        } else {
            m_screens = std::move(display.screens);
            for (const std::string& w : display.warnings)
                messages.push_back("\"" + displayPath + "\": " + w);
        }
    }

    formats::ChannelList list = formats::readChannelList(channelPath);
    if (!list.ok()) {
        messages.push_back(list.error + ". Список каналов пуст.");
    } else {
        m_channels = std::move(list.channels);
        if (list.truncated)
            messages.push_back("В файле \"" + channelPath + "\" больше "
                               + std::to_string(formats::kEditorChannelLimit)
                               + " каналов: показаны первые "
                               + std::to_string(formats::kEditorChannelLimit) + ".");
    }
    return messages;
}

const formats::CDisplayScreen* ScreenEditor::currentScreen() const
{
    return m_current && *m_current < m_screens.size() ? &m_screens[*m_current] : nullptr;
}

formats::CDisplayScreen* ScreenEditor::current()
{
    return m_current && *m_current < m_screens.size() ? &m_screens[*m_current] : nullptr;
}

int ScreenEditor::selectedTab() const
{
    if (!m_kind)
        return -1;
    const int count = static_cast<int>(formats::screensOfKind(m_screens, *m_kind).size());
    if (count == 0)
        return -1;
    // The remembered tab may exceed the tabs left after a deletion: 2 remembered with two screens
    // gives tab 1.
    return std::clamp(m_rememberedTab[static_cast<std::size_t>(*m_kind)], 0, count - 1);
}

std::vector<std::string> ScreenEditor::tabLabels() const
{
    std::vector<std::string> labels;
    if (m_kind)
        for (std::size_t at : formats::screensOfKind(m_screens, *m_kind))
            labels.push_back(m_screens[at].name);
    return labels;
}

ListRow ScreenEditor::channelRow(int i) const
{
    if (i < 0 || i >= channelCount())
        return {};
    const formats::ChannelListEntry& c = m_channels[static_cast<std::size_t>(i)];
    return {std::to_string(i), c.code, adr(c.deviceAddress), reg(c.registerAddress)};
}

int ScreenEditor::slotRowCount() const
{
    const formats::CDisplayScreen* s = currentScreen();
    if (!s)
        return 0;
    // slotCount is clamped to the size of positions, so a row number below this result is a valid
    // index there.
    return std::clamp(s->slotCount, 0, static_cast<std::int32_t>(s->positions.size()));
}

ListRow ScreenEditor::slotRow(int j) const
{
    if (j < 0 || j >= slotRowCount())
        return {};
    // currentScreen() is not null here: without a screen slotRowCount() is 0 and the check above
    // has returned.
    const std::int32_t channel = currentScreen()->positions[static_cast<std::size_t>(j)];
    ListRow row{std::to_string(j + 1), kEmptySlotText, {}, {}};
    if (channel >= 0 && channel < channelCount()) {
        const formats::ChannelListEntry& c = m_channels[static_cast<std::size_t>(channel)];
        row.code = c.code;
        row.address = adr(c.deviceAddress);
        row.reg = reg(c.registerAddress);
    } else if (channel != -1) {
        // A channel the channel base does not have: its index, nothing else.
        row.code = "№" + std::to_string(channel) + " нет в базе";
    }
    return row;
}

// Clears m_current first, so an early return leaves no current screen. The tab is remembered as
// asked, with negatives turned into 0, and the screen is looked up by the clamped one.
void ScreenEditor::selectTab(int tab)
{
    m_current.reset();
    if (!m_kind)
        return;
    m_rememberedTab[static_cast<std::size_t>(*m_kind)] = std::max(tab, 0);
    const int shown = selectedTab();
    if (shown < 0)
        return;
    const formats::CDisplayScreen* s = formats::findScreen(m_screens, *m_kind, shown);
    // A position is kept instead of the pointer, since adding a screen may move the set's
    // elements.
    if (s)
        m_current = static_cast<std::size_t>(s - m_screens.data());
}

void ScreenEditor::chooseKind(int kind)
{
    if (kind < 0 || kind >= formats::kPageKinds)
        return;
    m_kind = kind;
    m_nameEdited = false;
    selectTab(m_rememberedTab[static_cast<std::size_t>(kind)]);
}

void ScreenEditor::chooseTab(int tab)
{
    // Qt's tab bar uses -1 for no current tab; letting it through would overwrite the remembered
    // tab with 0.
    if (!m_kind || tab < 0)
        return;
    m_nameEdited = false;
    selectTab(tab);
}

bool ScreenEditor::addScreen()
{
    if (!m_kind)
        return false;
    const std::optional<std::size_t> at = formats::addScreen(m_screens, *m_kind);
    if (!at)
        return false;
    m_nameEdited = false;
    selectTab(static_cast<int>(formats::screensOfKind(m_screens, *m_kind).size()) - 1);
    m_current = *at;
    return true;
}

bool ScreenEditor::deleteScreen()
{
    const formats::CDisplayScreen* s = currentScreen();
    if (!s)
        return false;
    // Read before the deletion. Selecting the same tab afterwards shows the next screen, or the
    // previous one if the last tab was deleted; with no screen left, nothing is current.
    const int tab = selectedTab();
    formats::deleteScreen(m_screens, *m_current);
    m_nameEdited = false;
    selectTab(tab);
    return true;
}

bool ScreenEditor::putChannel(int channelRow, int slotRow)
{
    formats::CDisplayScreen* s = current();
    if (!s || channelRow < 0 || channelRow >= channelCount() || slotRow < 0
        || slotRow >= slotRowCount())
        return false;
    // The slot stores the channel's row number, so it depends on the order of the channel base.
    s->positions[static_cast<std::size_t>(slotRow)] = channelRow;
    return true;
}

bool ScreenEditor::clearSlot(int slotRow)
{
    formats::CDisplayScreen* s = current();
    if (!s || slotRow < 0 || slotRow >= slotRowCount())
        return false;
    s->positions[static_cast<std::size_t>(slotRow)] = -1;
    return true;
}

bool ScreenEditor::rename(const std::string& text)
{
    // Cleared even when there is no screen to rename, so one key press permits at most one rename
    // through nameTextChanged.
    m_nameEdited = false;
    formats::CDisplayScreen* s = current();
    if (!s)
        return false;
    s->name = text;
    return true;
}

bool ScreenEditor::nameTextChanged(const std::string& text)
{
    return m_nameEdited && rename(text);
}

bool ScreenEditor::nameEntryCompleted(const std::string& text)
{
    return rename(text);
}

std::string ScreenEditor::save(const std::string& path) const
{
    return formats::writeDisplayFile(m_screens, path);
}

} // namespace vistrel
