/*
 * Turns raw input bytes into finished lines, one byte at a time. The line so far and the escape
 * state outlive each call, so a character or an arrow key may be split between two reads.
 */
#include "service/line_editor.h"

#include <utility>

namespace service {

namespace {

// No command is anywhere near this long; input without line ends stops here.
constexpr std::size_t kLongestLine = 4096;

} // namespace

std::vector<std::string> LineEditor::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Checked before anything else, so that the A ending an up arrow, ESC [ A, is swallowed
        // and not typed.
        if (m_escape == Escape::Started) {
            m_escape = (c == '[' || c == 'O') ? Escape::Sequence : Escape::None;
            continue;
        }
        if (m_escape == Escape::Sequence) {
            if (c >= 0x40 && c <= 0x7E)
                m_escape = Escape::None;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // CR LF ends one line, not two: the LF finds m_line empty.
            if (!m_line.empty())
                lines.push_back(std::exchange(m_line, {}));
        } else if (c == 0x7F || c == 0x08) {
            // One character, which in UTF-8 may be several bytes.
            while (!m_line.empty() && (static_cast<unsigned char>(m_line.back()) & 0xC0) == 0x80)
                m_line.pop_back();
            if (!m_line.empty())
                m_line.pop_back();
        } else if (c == 0x15) {
            m_line.clear();
        } else if (c == 0x1B) {
            m_escape = Escape::Started;
        } else if (c == '\t') {
            m_line += ' ';
        } else if (c >= 0x20 && m_line.size() < kLongestLine) {
            m_line += ch;
        }
    }
    return lines;
}

std::string LineEditor::take()
{
    // An escape sequence cut off here must not swallow the next input.
    m_escape = Escape::None;
    return std::exchange(m_line, {});
}

} // namespace service
