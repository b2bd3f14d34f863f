/*
 * Keeps the alarm lines that wait for ACK as the journal's lines are fed in order through take(),
 * and builds the strip's text from the last of them.
 */
#include "journal_window/strip_alarms.h"

#include <algorithm>

namespace journal {

std::string alarmLineCode(const std::string& line)
{
    const std::size_t marks = line.find(";;");
    if (marks == std::string::npos)
        return {};
    const std::size_t from = marks + 2;
    // Without a blank, find() gives npos and the count stays huge, so substr() takes the rest of
    // the line.
    return line.substr(from, line.find(' ', from) - from);
}

void StripAlarms::take(const std::string& line, LineKind kind)
{
    switch (kind) {
    case LineKind::Alarm: {
        const std::string code = alarmLineCode(line);
        // Erasing first moves a repeated channel to the back and keeps one entry per code.
        std::erase_if(m_waiting, [&](const Waiting& w) { return w.code == code; });
        m_waiting.push_back({code, line});
        break;
    }
    case LineKind::Acknowledgement:
    case LineKind::Stop:
        m_waiting.clear();
        break;
    default:
        break;
    }
}

std::vector<std::string> StripAlarms::waiting() const
{
    std::vector<std::string> lines;
    for (const Waiting& w : m_waiting)
        lines.push_back(w.line);
    return lines;
}

std::string StripAlarms::text() const
{
    if (m_waiting.empty())
        return {};
    std::string line = m_waiting.back().line;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (m_waiting.size() > 1)
        line += "   +" + std::to_string(m_waiting.size() - 1);
    return line;
}

} // namespace journal
