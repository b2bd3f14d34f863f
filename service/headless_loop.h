// Orvello without a window: the station in the working directory, driven by
// commands on standard input, for services, tests and benchmarks.
#pragma once

#include "core/station.h"
#include "platform/notices.h"
#include "shell/headless_output.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// What the command line asks for.
struct CommandLine {
    bool headless = false;
    bool help = false;
    bool version = false;
    std::optional<double> forSeconds;   // --for SECONDS
    std::string settingsFile;           // --settings FILE: an INI file instead of the user's settings
    std::string dir;                    // --dir DIR: the working directory
    std::string error;                  // an unknown option or a bad value; exit status 2
};

// Options as "--name value" or "--name=value"; "--" ends them. orvellod
// takes the same ones as "orvello --headless" (and runs headless whether or
// not --headless is given).
CommandLine parseCommandLine(int argc, const char* const* argv);
// Takes the value of the option "--for", "--settings" or "--dir"; returns
// why it is refused, empty when it was taken.
std::string setOption(CommandLine& c, std::string_view name, std::string_view value);
std::string serviceUsageText(); // orvellod's
// The commands of standard input, as --help lists them.
std::string commandsText();

// Text from files made fit for a terminal: control characters (C0, DEL and
// C1) and bytes that are not UTF-8 are shown as \xHH, so that a crafted
// channel base cannot drive the terminal.
std::string printable(std::string_view text);

// One line per channel: index, code, value with its decimals, unit, pending
// write, alarm state; words without blanks, columns separated by blanks.
std::vector<std::string> channelLines(const core::Station& station);
// The station's state and counters, each line starting with "# ".
std::vector<std::string> summaryLines(const core::Station& station);

// The commands of standard input, one a line.
class HeadlessCommands {
public:
    struct Result {
        std::vector<std::string> out;   // what the command asked to see
        std::string error;              // why the line was refused; empty when it was taken
        std::string done;               // what was done, for the live view
        bool quit = false;
    };

    explicit HeadlessCommands(core::Station& station);
    Result execute(std::string_view line);

private:
    core::Station& m_station;
};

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

// Notices as one line on standard error each; the raising thread goes on.
// The last few are kept for the live view.
class HeadlessNotices final : public platform::Notices {
public:
    explicit HeadlessNotices(OutputQueue& errors) : m_errors(errors) {}
    void notify(std::string_view text, bool blocking = false) override;
    std::vector<std::string> recent() const;

private:
    OutputQueue& m_errors;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_recent;
};

// Runs the station in the current directory until quit, SIGINT, SIGTERM or
// the end of --for; returns the exit status.
int runHeadless(const CommandLine& options, platform::Settings& settings);

} // namespace shell
