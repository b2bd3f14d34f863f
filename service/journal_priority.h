// The service's lines on standard error, sorted for a service manager: when
// standard error is the system journal's stream, each line starts with its
// priority as "<N>" (3 an error, 4 a warning, 6 a notice), which the journal
// takes off and keeps as the line's priority.
#pragma once

#include <string>
#include <string_view>

namespace service {

enum class Priority {
    Error = 3,   // the station does not do its job: a port that does not open, a file it cannot write
    Warning = 4, // something to look at; the station goes on and tries again
    Notice = 6,  // a return to normal, a state of the run
};

// True when journalStream (the value of JOURNAL_STREAM, "DEVICE:INODE") names
// the stream open on fd; false when it is empty or null, or fd is another file.
bool streamIsJournal(const char* journalStream, int fd);

// The priority of a notice of the station, by the station's own wording.
Priority noticePriority(std::string_view text);

// Writes lines with or without priority prefixes.
class PriorityLines {
public:
    explicit PriorityLines(bool prefixed) : m_prefixed(prefixed) {}
    // Standard error is the journal's stream (JOURNAL_STREAM matches it).
    static PriorityLines forStandardError();

    // line (without its newline) as it goes to standard error, newline added.
    std::string operator()(Priority p, std::string_view line) const;
    bool prefixed() const { return m_prefixed; }

private:
    bool m_prefixed = false;
};

} // namespace service
