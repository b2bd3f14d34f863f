/*
 * Turns display files into sets of screens and back, and edits such sets. A screen is a block of
 * five lines: the marker, the number after "$", the count after "C:", the positions after "I:" and
 * the name after "D:". Reading decodes the bytes and then parses the text; writing checks every
 * name before it formats, encodes and replaces the file. Lookup, adding and deleting share one
 * rule: a screen's number is kind * 256 + tab.
 */
#include "formats/display_file.h"

#include "formats/channel_base.h"
#include "formats/cp1251.h"
#include "formats/text_file.h"

#include <algorithm>

namespace formats {

namespace {

constexpr std::string_view kBlockStart = "#Display";

// Drops a line's prefix without checking what it says. The limit matters because substr throws
// when the start lies beyond the end of the line.
std::string_view after(std::string_view line, std::size_t n)
{
    return line.substr(std::min(n, line.size()));
}

} // namespace

int pageSlotCount(int kind)
{
    constexpr int kSlots[kPageKinds] = {8, 8, 16, 16, 30, 8, 8};
    return kind >= 0 && kind < kPageKinds ? kSlots[kind] : 0;
}

DisplayLoad parseDisplayText(std::string_view text, int capacity)
{
    DisplayLoad r;
    capacity = std::max(capacity, 0);
    const std::vector<std::string_view> lines = splitLines(text);
    std::size_t i = 0;
    // Parsing stops without a warning at the first line that is not exactly the marker, so
    // whatever follows the last block is ignored.
    while (i < lines.size() && lines[i] == kBlockStart) {
        if (lines.size() - i < 5) {
            r.warnings.push_back("Блок экрана в строке " + std::to_string(i + 1)
                                 + " оборван концом файла и не прочитан");
            break;
        }
        CDisplayScreen s;
        s.number = static_cast<std::uint16_t>(parseInt32(after(lines[i + 1], 1)));
        const std::int32_t count = parseInt32(after(lines[i + 2], 2));
        const std::string_view values = after(lines[i + 3], 2);
        const std::string label = "Экран $" + std::to_string(s.number) + ": ";
        if (count > capacity)
            r.warnings.push_back(label + "указано позиций " + std::to_string(count)
                                 + ", прочитаны первые " + std::to_string(capacity));
        else if (count < 0)
            r.warnings.push_back(label + "отрицательное число позиций " + std::to_string(count));
        // The vector has the full capacity whatever the count says, and -1 marks a position not
        // given. With a count of 3 and the list "4;7;" the first three positions become 4, 7 and
        // -1.
        s.positions.assign(static_cast<std::size_t>(capacity), -1);
        s.slotCount = std::clamp(count, 0, capacity);
        std::size_t pos = 0;
        for (std::int32_t k = 0; k < s.slotCount && pos < values.size(); ++k) {
            // This passes the whole rest of the list, so parseInt32 has to stop at the semicolon
            // by itself.
            s.positions[static_cast<std::size_t>(k)] = parseInt32(values.substr(pos));
            const std::size_t semi = values.find(';', pos);
            pos = semi == std::string_view::npos ? values.size() : semi + 1;
        }
        // The lines are views into the text; copying the name lets the result outlive it.
        s.name = std::string(after(lines[i + 4], 2));
        r.screens.push_back(std::move(s));
        i += 5;
    }
    return r;
}

DisplayLoad readDisplayFile(const std::string& path, int capacity)
{
    FileBytes f = readFileBytes(path);
    if (!f.ok()) {
        DisplayLoad r;
        r.error = std::move(f.error);
        return r;
    }
    return parseDisplayText(decodeTextFile(f.bytes), capacity);
}

std::string formatDisplayText(const ScreenSet& screens)
{
    std::string t;
    for (const CDisplayScreen& s : screens) {
        // Keeps the written count equal to the number of positions listed and within the vector: a
        // slotCount of 16 with 8 positions writes "C:8".
        const std::size_t listed = static_cast<std::size_t>(
            std::clamp<std::int64_t>(s.slotCount, 0, static_cast<std::int64_t>(s.positions.size())));
        t += "#Display\r\n$";
        t += std::to_string(s.number);
        t += "\r\nC:";
        t += std::to_string(listed);
        t += "\r\nI:";
        for (std::size_t k = 0; k < listed; ++k) {
            t += std::to_string(s.positions[k]);
            t += ';';
        }
        t += "\r\nD:";
        t += s.name;
        t += "\r\n";
    }
    return t;
}

EncodedDisplay encodeDisplayFile(const ScreenSet& screens)
{
    EncodedDisplay r;
    for (const CDisplayScreen& s : screens) {
        const std::string label = "Название экрана \"" + s.name + "\": ";
        // A line break in a name would add a line to the block, and the parser would lose its
        // place in everything after it.
        if (s.name.find_first_of("\r\n") != std::string::npos) {
            r.error = label + "текст содержит перевод строки";
            return r;
        }
        const Cp1251Encoding e = utf8ToCp1251(s.name);
        if (!e.ok()) {
            r.error = label + "символ \"" + e.firstUnencodable + "\" нельзя записать в кодировке 1251";
            return r;
        }
    }
    // The names have all passed the check and the rest of the text is ASCII, so this conversion
    // cannot meet a character it is unable to encode.
    r.bytes = utf8ToCp1251(formatDisplayText(screens)).bytes;
    return r;
}

std::string writeDisplayFile(const ScreenSet& screens, const std::string& path)
{
    const EncodedDisplay e = encodeDisplayFile(screens);
    // A name that cannot be saved ends the call before the existing file is touched.
    if (!e.ok())
        return e.error;
    return replaceFile(path, e.bytes);
}

const CDisplayScreen* findScreen(const ScreenSet& screens, int kind, int tab)
{
    // Without these limits, kind 0 with tab 256 would find the screen of kind 1, tab 0.
    if (kind < 0 || kind > 255 || tab < 0 || tab > 255)
        return nullptr;
    const int number = kind * 256 + tab;
    for (const CDisplayScreen& s : screens)
        if (s.number == number)
            return &s;
    return nullptr;
}

CDisplayScreen* findScreen(ScreenSet& screens, int kind, int tab)
{
    // The cast to const selects the overload above instead of calling this one again. Removing
    // const from the result is valid because the caller passed a modifiable set.
    return const_cast<CDisplayScreen*>(findScreen(static_cast<const ScreenSet&>(screens), kind, tab));
}

std::vector<std::size_t> screensOfKind(const ScreenSet& screens, int kind)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].kind() == kind)
            out.push_back(i);
    return out;
}

std::optional<std::size_t> addScreen(ScreenSet& screens, int kind, int capacity)
{
    if (kind < 0 || kind >= kPageKinds)
        return std::nullopt;
    const std::size_t n = screensOfKind(screens, kind).size();
    if (n >= static_cast<std::size_t>(kMaxScreensPerKind))
        return std::nullopt;
    capacity = std::max(capacity, 0);
    CDisplayScreen s;
    // The count serves as the next tab, which is free only while the tabs of a kind run from 0
    // without gaps; deleteScreen keeps them so. A third screen of kind 4 gets 1024 + 2 = 1026.
    s.number = static_cast<std::uint16_t>(kind * 256 + static_cast<int>(n));
    s.name = "EMPTY" + std::to_string(n);
    s.positions.assign(static_cast<std::size_t>(capacity), -1);
    s.slotCount = std::min(pageSlotCount(kind), capacity);
    screens.push_back(std::move(s));
    return screens.size() - 1;
}

void deleteScreen(ScreenSet& screens, std::size_t at)
{
    if (at >= screens.size())
        return;
    const int kind = screens[at].kind();
    const std::uint16_t number = screens[at].number;
    // Closes the gap by moving later tabs of the same kind down: deleting 257 from 256, 257, 258
    // turns 258 into 257. It compares numbers, not places in the vector, so the file order does
    // not matter.
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (i != at && screens[i].kind() == kind && screens[i].number > number)
            --screens[i].number;
    screens.erase(screens.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace formats
