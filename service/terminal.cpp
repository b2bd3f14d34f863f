/*
 * Draws the station's state on a terminal and reads keys without waiting for Enter. Each screen is
 * built as one string and handed to the output queue in one piece. While key input is active the
 * terminal echoes nothing, so typed text shows only where the two drawing functions print it.
 */
#include "service/terminal.h"

#include "service/headless_commands.h"

#include <string_view>

#include <unistd.h>

namespace service {

bool liveTableFits(bool outputIsTerminal, const char* term)
{
    // The null test must come before the string_view, which may not be built from a null pointer.
    return outputIsTerminal && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void drawLiveTable(OutputQueue& out, const core::Station& station, const HeadlessNotices& notices,
    const std::string& lastResult, const std::string& typed)
{
    std::string screen = "\x1b[H";
    auto line = [&](const std::string& l) { screen += l + "\x1b[K\n"; };
    line("Орвелло без окна — команды: start, stop, set N ЗНАЧЕНИЕ, ack, status, quit");
    line("");
    line("  №  код              значение  ед.      запись авария");
    for (const auto& l : channelLines(station))
        line(l);
    line("");
    for (const auto& l : summaryLines(station))
        line(l);
    for (const auto& n : notices.recent())
        line("! " + n);
    line(lastResult);
    // Clears whatever a longer previous screen left below the input line.
    screen += "> " + typed + "\x1b[K\x1b[J";
    out.put(screen);
}

void drawInputLine(OutputQueue& out, const std::string& typed)
{
    out.put("\r> " + typed + "\x1b[K");
}

KeyByKeyInput::KeyByKeyInput()
{
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
        return;
    termios t = m_saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

void KeyByKeyInput::restore()
{
    if (m_active)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    // Makes a second call, such as the destructor's, do nothing.
    m_active = false;
}

} // namespace service
