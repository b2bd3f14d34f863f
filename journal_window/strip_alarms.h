// What the journal strip shows: the newest line, unless some alarm waits for
// ACK; then the newest such alarm, with "+N" for the other channels that wait,
// so that a later line (another channel's "в норме", a link restored) never
// hides an alarm nobody has seen. An alarm waits from its line until the next
// "квитирование" or "опрос остановлен оператором" line, as on the station's
// alarm board: ACK acknowledges every alarm, and a stop ends them all.
#pragma once

#include "journal/journal_history.h"

#include <string>
#include <vector>

namespace journal {

class StripAlarms {
public:
    // Takes the journal's next line.
    void take(const std::string& line, LineKind kind);
    // The journal started afresh.
    void reset() { m_waiting.clear(); }

    bool any() const { return !m_waiting.empty(); }
    // The newest waiting alarm and "+N" for the other channels that wait;
    // empty when none waits.
    std::string text() const;
    // Every waiting alarm, newest last, one per channel.
    std::vector<std::string> waiting() const;

private:
    struct Waiting {
        std::string code;
        std::string line;
    };
    std::vector<Waiting> m_waiting; // one per channel, newest last
};

// The channel code of an alarm line: the text between ";;" and the next blank.
std::string alarmLineCode(const std::string& line);

} // namespace journal
