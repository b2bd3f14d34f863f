// Key-by-key editing of a command line on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// The line being typed on a terminal while the live table is shown. The
// table is redrawn every second, so the terminal's own echo would be wiped:
// the keys are read one by one and the line is drawn with the table.
// Also takes plain lines from a pipe or a file.
class LineEditor {
public:
    // Takes the bytes read; returns the lines ended by Enter or a line feed.
    // Backspace erases a character, Ctrl-U the line; a tab counts as a blank;
    // other control keys and escape sequences (arrow keys) are dropped.
    std::vector<std::string> feed(std::string_view bytes);
    // What has been typed of the next line.
    const std::string& line() const { return m_line; }
    // The unfinished line, when the input ends; the editor is empty after it.
    std::string take();

private:
    enum class Escape { None, Started, Sequence };
    std::string m_line;
    Escape m_escape = Escape::None;
};

} // namespace service
