// The journal file read backwards: the lines before a given place in
// "alarm.LOG", newest first, one block of the file at a time, so that a
// window can show the newest lines of a file of any length at once and the
// older ones only when the reader scrolls to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

// What a journal line records, from its layout: the stamp, then ";" and the
// channel code for an alarm, "*;" and the code for a return to normal; ";"
// and the codes of a controller's channels for its link lost or restored;
// a blank and the message for the station's own lines.
enum class LineKind { Other, Alarm, Normal, Acknowledgement, LinkLost, LinkRestored, Stop };
LineKind journalLineKind(std::string_view line);

class JournalHistory {
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // The lines of the file at path that end at or before byte end (the
    // start of what is already shown); end < 0 means the file's size at the
    // first read.
    JournalHistory(std::string path, std::int64_t end);

    // The next older lines, oldest first, in UTF-8 (a line that is valid
    // UTF-8 is taken as such, any other as code page 1251): at least one
    // block's worth, fewer only at the beginning of the file. Empty when
    // nothing older is left or the file cannot be read.
    std::vector<std::string> older();
    bool atBeginning() const { return m_position == 0 && m_carry.empty(); }
    // Why the file could not be read; empty when it could.
    const std::string& error() const { return m_error; }

private:
    std::string m_path;
    std::int64_t m_position; // the unread bytes are [0, m_position)
    std::string m_carry;     // the start of a line whose beginning is not read yet
    std::string m_error;
};

} // namespace journal
