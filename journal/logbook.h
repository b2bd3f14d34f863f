// The alarm journal: a list of the newest lines and the journal file
// "alarm.LOG", fed one entry at a time (a source identifier, then a message).
//
// Threading contract. Every operation may be called from any thread; one mutex
// guards the state, the list and the file. An entry made with entry() is one
// locked step, so entries of two threads never interleave. The first Start()
// opens the file; a second caller arriving meanwhile waits for it and then
// finds the journal already logging. The list-changed callback runs on the
// thread that changed the list, after the lock is released; the window turns it
// into a queued call and reads lines() on its own thread. The line listeners
// run under the lock, on the thread that logged the line, so that each sees
// the lines in file order; they are added before the first Start.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace journal {

// The settings the station gives the journal.
struct LogbookConfig {
    std::string caption = "Журнал";   // source identifier of the journal's own lines
    int filterLevel = 2;              // messages below this level are dropped
    int clientLevel = 2;              // level of every LogMessage entry
    bool showId = true;
    bool showMessage = true;
    std::string separator = " ";      // between the parts of a line
    bool logToConsole = true;         // lines go to the list …
    std::size_t maxConsoleMsg = 100;  // … which keeps the newest this many
    bool logToFile = true;
    std::string filePath;             // folder of the file; empty: the working directory
    std::string fileName = "alarm.LOG";
    bool append = true;               // an existing file is extended, never emptied
    std::string clientId = "???";     // replaced before the first entry
};

// A line as the journal logged it: its text (UTF-8) and, when it reached the
// file, the file's length just after it.
struct JournalLine {
    std::string text;
    std::optional<std::uint64_t> fileEnd;
};

class CLogbook {
public:
    enum class State { NotLogging, Logging, Error };

    // Counters since the first Start (reset by it).
    struct Counters {
        std::uint64_t logged = 0;     // lines written to the list and the file
        std::uint64_t ignored = 0;    // messages below the filter level
        std::uint64_t notLogged = 0;  // messages that came while not logging
        std::uint64_t fileErrors = 0; // lines listed but not written to the file
    };

    explicit CLogbook(LogbookConfig config = {});
    ~CLogbook();
    CLogbook(const CLogbook&) = delete;
    CLogbook& operator=(const CLogbook&) = delete;

    // Begins logging at the first call: empties the list, resets the counters,
    // opens the file at its end (creating it when missing) and logs
    // "<caption> Started: <file name>". Later calls change nothing, in the
    // logging state and in the error state alike. Returns true when the journal
    // is logging; false when its file could not be opened (then errorText()
    // says why and nothing is logged for the rest of the journal's life).
    bool Start();

    // The source identifier used by the next LogMessage.
    void ClientID(std::string id);
    std::string ClientID() const;

    // Logs message with the current source identifier at the client level.
    void LogMessage(const std::string& message);

    // A status message at level 1: below the filter level, so only counted.
    void WriteStatus();

    // ClientID(id) then LogMessage(message) as one step.
    void entry(std::string id, const std::string& message);

    State state() const;
    std::string errorText() const;
    Counters counters() const;

    // The list, oldest line first (UTF-8).
    std::vector<std::string> lines() const;

    // A listed line and the byte offset in the journal file at which it
    // begins (-1 while no file is open).
    struct ListedLine {
        std::string text;
        std::int64_t fileOffset = -1;
    };
    // The list with the offsets of its lines, and the count of logged lines
    // that goes with it, taken together.
    struct Listing {
        std::vector<ListedLine> lines;
        std::uint64_t logged = 0;
    };
    Listing listing() const;

    // The journal file as opened: the folder of the configuration and the file name.
    std::string filePathName() const;

    // Called after every change of the list (not under the lock).
    void setListChanged(std::function<void()> callback);

    // Each listener is called for every line logged (list or file), in the
    // order added, under the lock: it must be quick and must not call the
    // journal. Added before the first Start, so that none misses a line.
    using LineListener = std::function<void(const JournalLine&)>;
    void addLineListener(LineListener listener);

    const LogbookConfig& config() const { return m_config; }

private:
    // Logs one line at level; the lock is held. Returns true when the list changed.
    bool logLocked(int level, const std::string& id, const std::string& message);
    void notify();

    const LogbookConfig m_config;
    mutable std::mutex m_mutex;
    State m_state = State::NotLogging;
    std::string m_error;
    std::string m_clientId;
    Counters m_counters;
    std::deque<ListedLine> m_list;
    int m_fd = -1;
    std::int64_t m_fileEnd = -1; // where the next line goes in the file
    std::function<void()> m_listChanged;
    std::vector<LineListener> m_lineListeners;
};

} // namespace journal
