/*
 * Runs the recording station without a window, from command line to shutdown. One poll loop on the
 * calling thread serves signals, standard input, redraws, waiting output and the service watchdog.
 * Input bytes go through LineEditor, which yields whole lines; HeadlessCommands turns a line into
 * a station call and a Result, which the loop prints or shows in the live table. Notices may
 * arrive from other threads, so their list is locked. Objects used by the station and its threads
 * are built before it, and the station is closed before the queues are drained for the last time.
 */
#include "shell/headless.h"

#include "archive/archive_component.h"
#include "journal/alarm_component.h"
#include "journal/alarm_thread.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/service_notifier.h"
#include "platform/settings.h"
#include "publish/mqtt_publisher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace shell {

namespace {

using namespace std::chrono_literals;

// Splits at spaces, tabs and carriage returns, so runs of blanks give no empty words: "set  5
// 1,5\r" becomes "set", "5", "1,5". The results are views into line, which must outlive them.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Succeeds only if the whole word is consumed: "12" gives 12, while "12a", "+12", an empty word or
// a number too large for long long gives nothing. The set command then treats such a word as a
// channel code.
std::optional<long long> wholeNumber(std::string_view s)
{
    long long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}

// A decimal number in the C locale; a comma is taken for the point.
std::optional<double> decimalNumber(std::string_view s)
{
    // A copy, since the argument is a view that can't be changed. "1,5" is parsed as 1.5;
    // "1,234.5" becomes "1.234.5", where parsing stops at the second point, and is refused.
    std::string t(s);
    for (char& c : t)
        if (c == ',')
            c = '.';
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string valueText(const core::ChannelRecord& r)
{
    const double v = r.currentValue();
    if (core::isNoValue(v))
        return "нет";
    // Discrete channels print as whole numbers; other counts of decimals are held to 0 to 9.
    const int decimals = r.isDiscrete() ? 0 : std::clamp<int>(r.decimals, 0, 9);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Makes a field exactly one word, so that a status line can be split at blanks: "a b" becomes
// "a_b" and an empty field "-".
std::string noBlanks(std::string s)
{
    if (s.empty())
        return "-";
    for (char& c : s)
        if (c == ' ' || c == '\t')
            c = '_';
    return s;
}

// Pads to width characters (not bytes: codes and units are UTF-8).
std::string padded(std::string s, std::size_t width, bool right = false)
{
    std::size_t chars = 0;
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx): "°C" is three bytes but two
    // characters.
    for (const char c : s)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Longer text is kept whole, which shifts the columns after it on that line.
    if (chars < width)
        s = right ? std::string(width - chars, ' ') + s : s + std::string(width - chars, ' ');
    return s;
}

} // namespace

// Makes text fit for a terminal: control characters and bytes that aren't well-formed UTF-8 become
// \xNN, and the rest passes unchanged. An escape character comes out as \x1B, so it can't move the
// cursor or change colours. Backslashes aren't escaped, so the result can't be turned back without
// doubt, but a second pass over it changes nothing.
std::string printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](std::string_view bytes) {
        for (const char ch : bytes) {
            // Without the cast a byte above 0x7F could be negative where char is signed, and so
            // index outside kHex.
            const auto c = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(text.substr(i, 1));
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // A sequence cut off by the end of the text fails here and its bytes are escaped one by
        // one.
        if (n != 0 && i + n <= text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            // The second byte has narrower bounds after four lead bytes: E0 and F0 would otherwise
            // allow overlong forms, ED the surrogates, and F4 values above U+10FFFF.
            const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            bool ok = second >= low && second <= high;
            for (std::size_t k = 2; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // U+0080 … U+009F are the C1 controls.
            if (ok && !(c == 0xC2 && second <= 0x9F)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        // Only one byte is given up, and the scan resumes at the next, so a good character after a
        // broken one survives: bytes C3 41 give "\xC3" followed by "A".
        escape(text.substr(i, 1));
        ++i;
    }
    return out;
}

// Stores one option that takes a value and returns an empty string, or returns the error text and
// leaves c unchanged. Zero seconds is accepted; an empty file or directory name, as in "--dir=",
// is not.
std::string setOption(CommandLine& c, std::string_view name, std::string_view value)
{
    if (name == "--for") {
        const auto seconds = decimalNumber(value);
        if (!seconds || *seconds < 0)
            return "--for needs a number of seconds, not \"" + std::string(value) + "\"";
        c.forSeconds = *seconds;
    } else if (name == "--settings" || name == "--dir") {
        if (value.empty())
            return std::string(name) + (name == "--dir" ? " needs a directory" : " needs a file name");
        (name == "--dir" ? c.dir : c.settingsFile) = std::string(value);
    } else {
        return "unknown option \"" + std::string(name) + "\"";
    }
    return {};
}

// Stops at the first error and returns it in c.error, with the options read before it already
// stored; callers must look at the error first. --help and --version don't end the scan, so a bad
// option after them is still reported.
CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine c;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            // Nothing follows the options: the station takes no file names.
            if (i + 1 < argc)
                c.error = "unexpected argument \"" + std::string(argv[i + 1]) + "\"";
            return c;
        }
        // "--name=value" as well as "--name value".
        const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string_view::npos;
        // Without "=" eq is npos and the name is the whole argument; "--for=5" gives the name
        // "--for".
        const std::string_view name = a.substr(0, eq);
        const bool takesValue = name == "--for" || name == "--settings" || name == "--dir";
        if (eq != std::string_view::npos && !takesValue) {
            c.error = name == "--headless" || name == "--help" || name == "--version"
                ? std::string(name) + " takes no value"
                : "unknown option \"" + std::string(a) + "\"";
            return c;
        }
        if (name == "--headless") {
            c.headless = true;
        } else if (name == "--help" || name == "-h") {
            c.help = true;
        } else if (name == "--version") {
            c.version = true;
        } else if (takesValue) {
            if (eq == std::string_view::npos && i + 1 >= argc) {
                c.error = std::string(name) + " needs a value";
                return c;
            }
            // The separate form consumes the next argument whatever it looks like: "--dir --help"
            // names a directory called "--help". The test above has made sure that there is one.
            c.error = setOption(c, name, eq != std::string_view::npos ? a.substr(eq + 1) : std::string_view(argv[++i]));
            if (!c.error.empty())
                return c;
        } else {
            c.error = "unknown option \"" + std::string(a) + "\"";
            return c;
        }
    }
    return c;
}

std::string commandsText()
{
    return "Commands (one a line):\n"
           "  start            switch acquisition on (when it is off)\n"
           "  stop             switch acquisition off (when it is on)\n"
           "  set N VALUE      hand VALUE to set-point channel N (an index or a code)\n"
           "  ack              acknowledge every alarm (as ACK on the panel)\n"
           "  status           one line per channel: index, code, value, unit,\n"
           "                   pending write, alarm state; then the station's counters\n"
           "  quit             stop acquisition and exit (as do SIGINT and SIGTERM);\n"
           "                   the end of standard input is not a quit\n";
}

std::string serviceUsageText()
{
    return "Usage: orvellod [--for SECONDS] [--settings FILE] [--dir DIR]\n"
           "       orvellod --help | --version\n"
           "\n"
           "Runs the recording station without a window in the current directory\n"
           "(chanel.bas, display.dat, day files, alarm.LOG): acquisition starts at once\n"
           "and commands are read on standard input; with a terminal, the live table is\n"
           "shown. Options take their value as the next argument or after \"=\".\n"
           "\n"
           "  --for SECONDS    stop acquisition and exit after this time\n"
           "  --settings FILE  keep the settings in this INI file instead of the user's\n"
           "  --dir DIR        work in DIR instead of the current directory\n"
           "  --help           this text\n"
           "  --version        the program's version\n"
           "\n"
        + commandsText();
}

// One line per table index, up to and including lastIndex(), used both by the status command and
// by the live table. Code and unit go through printable before noBlanks and padding, so that
// widths are counted on the text actually shown.
std::vector<std::string> channelLines(const core::Station& station)
{
    std::vector<std::string> out;
    const core::ChannelTable& t = station.table();
    for (int i = 0; i <= t.lastIndex(); ++i) {
        const core::ChannelRecord& r = t.at(i);
        // Shown as waiting only when both fields are 0. The flags are read with relaxed order
        // because each is displayed by itself and guards no other data.
        const bool pending = r.measured == 0 && r.written.load(std::memory_order_relaxed) == 0;
        const bool alarm = r.alarmState.load(std::memory_order_relaxed) != 0;
        out.push_back(padded(std::to_string(i), 3, true) + "  " + padded(noBlanks(printable(r.code)), 12) + " "
            + padded(valueText(r), 12, true) + "  " + padded(noBlanks(printable(r.unit)), 8) + " "
            + padded(pending ? "запись" : "-", 6) + " " + (alarm ? "авария" : "норма"));
    }
    return out;
}

// Formats one status snapshot. The leading "# " tells these lines from the channel lines, which
// start with an index. Several lines appear only when they apply, so the count can change from one
// call to the next.
std::vector<std::string> summaryLines(const core::Station& station)
{
    const core::StationStatus s = station.status();
    std::vector<std::string> out;
    out.push_back("# опрос " + std::string(s.running ? "идёт" : "остановлен") + "; каналов "
        + std::to_string(s.channels) + "; ждут записи " + std::to_string(s.pendingWrites) + "; период трендов "
        + std::to_string(s.tPeriod) + " с");
    out.push_back("# порт " + std::string(s.portOpen ? "открыт" : "не открыт") + "; обменов "
        + std::to_string(s.transactions) + ", успешно " + std::to_string(s.successes) + ", без ответа "
        + std::to_string(s.noReply) + ", ошибок CRC " + std::to_string(s.crcFailures) + ", не эхо "
        + std::to_string(s.notEcho) + ", не отправлено " + std::to_string(s.writeFailures) + ", порт закрыт "
        + std::to_string(s.portNotOpen) + ", исключений " + std::to_string(s.exceptions) + ", неверных ответов "
        + std::to_string(s.badReplies) + (s.portLost ? "; линия оборвалась, порт открывается заново" : ""));
    if (s.lanUsed)
        out.push_back("# Modbus TCP: соединение " + std::string(s.lanConnected ? "есть" : "нет") + "; обменов "
            + std::to_string(s.lanTransactions) + ", успешно " + std::to_string(s.lanSuccesses));
    for (const auto& slave : s.slaves)
        out.push_back("# " + core::slaveStatusText(slave));
    if (s.pollOverruns != 0)
        out.push_back("# циклов опроса дольше периода: " + std::to_string(s.pollOverruns));
    for (const auto& l : s.componentLines)
        out.push_back("# " + l);
    // Names and errors may carry text from files and from peers.
    for (auto& l : out)
        l = printable(l);
    return out;
}

HeadlessCommands::HeadlessCommands(core::Station& station)
    : m_station(station)
{
}

// Carries out one line and reports through the Result: error for a refusal, done for a short
// outcome, out for lines to print, quit to end the loop. A blank line gives an empty Result, which
// leaves the last outcome on the live table as it was.
HeadlessCommands::Result HeadlessCommands::execute(std::string_view line)
{
    Result r;
    const auto w = words(line);
    if (w.empty())
        return r;
    const std::string_view cmd = w[0];
    auto noArguments = [&]() {
        if (w.size() == 1)
            return true;
        r.error = std::string(cmd) + ": команда без параметров";
        return false;
    };
    if (cmd == "start") {
        if (noArguments()) {
            // The wording is chosen before start() is called, since running() could answer
            // differently afterwards. The stop command does the same.
            r.done = m_station.running() ? "опрос уже идёт" : "опрос запущен";
            m_station.start();
        }
    } else if (cmd == "stop") {
        if (noArguments()) {
            r.done = m_station.running() ? "опрос остановлен" : "опрос уже остановлен";
            m_station.stop();
        }
    } else if (cmd == "status") {
        if (noArguments()) {
            r.out = channelLines(m_station);
            for (auto& l : summaryLines(m_station))
                r.out.push_back(std::move(l));
        }
    } else if (cmd == "ack") {
        if (noArguments()) {
            const int n = m_station.alarms().acknowledge();
            r.done = n == 0 ? "нет неквитированных аварий" : "квитировано аварий: " + std::to_string(n);
        }
    } else if (cmd == "quit") {
        if (noArguments())
            r.quit = true;
    } else if (cmd == "set") {
        if (w.size() != 3) {
            r.error = "set: нужно set N ЗНАЧЕНИЕ (N — номер или код канала)";
            return r;
        }
        // A number is an index; anything else is looked up as a channel code.
        int channel = -1;
        if (const auto n = wholeNumber(w[1])) {
            // Checked against the number of slots, before the narrowing to int, so that a huge
            // number can't wrap into a valid index.
            if (*n < 0 || *n >= core::kChannelSlots) {
                r.error = "set: нет канала " + std::string(w[1]);
                return r;
            }
            channel = static_cast<int>(*n);
        } else {
            const core::ChannelTable& t = m_station.table();
            // The search ends at the first match, so of two channels with the same code the lower
            // index is taken. A code made only of digits can't be reached this way, because
            // wholeNumber claims it as an index first.
            for (int i = 0; i <= t.lastIndex() && channel < 0; ++i)
                if (t.at(i).code == w[1])
                    channel = i;
            if (channel < 0) {
                r.error = "set: нет канала с кодом " + std::string(w[1]);
                return r;
            }
        }
        const auto value = decimalNumber(w[2]);
        if (!value) {
            r.error = "set: \"" + std::string(w[2]) + "\" не число";
            return r;
        }
        // An empty answer means that the set-point was accepted; otherwise the text is the reason
        // for the refusal. Acceptance isn't yet a write to the device, which is why the outcome
        // speaks of waiting.
        const std::string refusal = m_station.setSetpoint(channel, *value);
        if (!refusal.empty())
            r.error = "set: " + refusal;
        else
            r.done = "канал " + std::to_string(channel) + ": уставка " + std::string(w[2]) + " ждёт записи";
    } else {
        r.error = "неизвестная команда \"" + std::string(cmd) + "\" (start, stop, set N ЗНАЧЕНИЕ, ack, status, quit)";
    }
    return r;
}

namespace {

// No command is anywhere near this long; input without line ends stops here.
constexpr std::size_t kLongestLine = 4096;

} // namespace

// Turns raw bytes into finished lines. The partial line and the escape state are members, so a
// line, a character or a key sequence may be split between two reads. Empty lines aren't returned,
// which also makes CR LF count as one line end.
std::vector<std::string> LineEditor::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Arrow and function keys send ESC, then "[" or "O", then more bytes. They are swallowed
        // here so that they don't end up in the command as text.
        if (m_escape == Escape::Started) {
            m_escape = (c == '[' || c == 'O') ? Escape::Sequence : Escape::None;
            continue;
        }
        if (m_escape == Escape::Sequence) {
            // A byte from 0x40 to 0x7E closes the sequence: for ESC [ 3 ~ the "3" is skipped and
            // "~" ends it.
            if (c >= 0x40 && c <= 0x7E)
                m_escape = Escape::None;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!m_line.empty())
                lines.push_back(std::exchange(m_line, {}));
        } else if (c == 0x7F || c == 0x08) {
            // One character, which in UTF-8 may be several bytes.
            while (!m_line.empty() && (static_cast<unsigned char>(m_line.back()) & 0xC0) == 0x80)
                m_line.pop_back();
            // The lead byte, or a plain ASCII character. For D0 B6 the loop above removes B6 and
            // this removes D0.
            if (!m_line.empty())
                m_line.pop_back();
        } else if (c == 0x15) {
            // Ctrl-U discards the whole line; with canonical mode off the terminal no longer does
            // so itself.
            m_line.clear();
        } else if (c == 0x1B) {
            m_escape = Escape::Started;
        } else if (c == '\t') {
            m_line += ' ';
        } else if (c >= 0x20 && m_line.size() < kLongestLine) {
            // At the limit further characters are dropped, but the next line end still delivers
            // what was collected.
            m_line += ch;
        }
    }
    return lines;
}

// Hands over a line that has no line end yet, for the end of input, and leaves the editor empty
// and outside any escape sequence.
std::string LineEditor::take()
{
    m_escape = Escape::None;
    return std::exchange(m_line, {});
}

// Cleans the text, keeps it for the live table and queues it for the error stream. The lock is
// held across both steps, so notices from several threads appear in the same order in both places.
void HeadlessNotices::notify(std::string_view text, bool)
{
    std::string line = printable(text);
    std::lock_guard lock(m_mutex);
    m_recent.push_back(line);
    // Only the last three are kept, which bounds the space they take on the live table.
    if (m_recent.size() > 3)
        m_recent.pop_front();
    line += '\n';
    m_errors.put(line);
}

std::vector<std::string> HeadlessNotices::recent() const
{
    std::lock_guard lock(m_mutex);
    // A copy made under the lock, so that drawing doesn't hold up threads that notify.
    return {m_recent.begin(), m_recent.end()};
}

namespace {

// Turns a signal into something poll() can wait for: the handler writes to [1] and the loop
// watches [0]. Global because a signal handler gets no context argument.
int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    // The handler may interrupt code that is about to read errno, so write() must not leave its
    // own value there.
    const int saved = errno;
    const char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

// The whole screen is written over in place, line by line, so that it does
// not flicker; the cursor ends on the input line after the typed text.
void drawLiveTable(OutputQueue& out, const core::Station& station, const HeadlessNotices& notices,
    const std::string& lastResult, const std::string& typed)
{
    // Moves the cursor home without clearing, which would make the screen blink; each line clears
    // only its own tail.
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
    // The last code clears everything below, since notices and summary lines vary in number and
    // the previous screen may have been taller.
    screen += "> " + typed + "\x1b[K\x1b[J";
    out.put(screen);
}

void drawInputLine(OutputQueue& out, const std::string& typed)
{
    // Relies on the cursor still being on the input line, where drawLiveTable leaves it.
    out.put("\r> " + typed + "\x1b[K");
}

// Keys one by one and no echo, while the live table is shown; Ctrl-C still
// raises SIGINT. The old mode comes back on destruction.
class KeyByKeyInput {
public:
    KeyByKeyInput()
    {
        // When standard input isn't a terminal, or its mode can't be read, m_active stays false
        // and restore() has nothing to put back.
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios t = m_saved;
        // ISIG is left as it was, which is what keeps Ctrl-C a signal.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With these two settings a blocking read returns as soon as one byte is there, with no
        // timer.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    ~KeyByKeyInput() { restore(); }
    KeyByKeyInput(const KeyByKeyInput&) = delete;
    KeyByKeyInput& operator=(const KeyByKeyInput&) = delete;

    // May be called more than once: runHeadless calls it before shutdown, and the destructor calls
    // it again.
    void restore()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        m_active = false;
    }

private:
    termios m_saved{};
    bool m_active = false;
};

// --for beyond this is taken as no end (and stays within the clock's range).
constexpr double kLongestRunSeconds = 1.0e9;

} // namespace

// Returns 0 after an orderly end, or 1 if the signal pipe can't be made. If the station's threads
// don't finish in time, the process ends here with status 1 and the function doesn't return.
int runHeadless(const CommandLine& options, platform::Settings& settings)
{
    // Non-blocking, so that a full pipe can't hang the signal handler; in that case a byte is
    // already waiting to wake the loop. It must exist before the handlers are installed below.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("orvello: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader of standard output that goes away must not end the recording.
    std::signal(SIGPIPE, SIG_IGN);

    // Before anything that writes, and outliving every thread that may.
    OutputQueue out(STDOUT_FILENO);
    OutputQueue errors(STDERR_FILENO);
    platform::SystemClock clock;
    HeadlessNotices notices(errors);
    // The journal and the archive live longer than the station and its threads.
    journal::CLogbook logbook;
    journal::AlarmComponent alarms(logbook);
    std::atomic<bool> journalErrorShown{false};
    archive::ArchiveOptions archiveOptions;
    archiveOptions.beforeWriting = [&] {
        // Start() is tried on each call, but its error is announced only once: exchange returns
        // the old value, false the first time only.
        if (!logbook.Start() && !journalErrorShown.exchange(true))
            notices.notify(logbook.errorText());
    };
    archiveOptions.afterReady = {&alarms};
    archiveOptions.announce = [&](const std::string& text) { notices.notify(text); };
    publish::MqttPublisher publisher;
    publisher.attach(logbook, archiveOptions);
    // The options are moved from here, so callbacks, afterReady and the publisher's additions must
    // all be in place by now. The callbacks hold references to logbook and notices, which are
    // declared earlier and so destroyed later.
    archive::ArchiveComponent archive(std::move(archiveOptions));

    core::Station station(settings, clock, notices);
    alarms.logAcknowledgements(station.alarms());
    // Started before the archive, so that it takes every slot and journal line of the run.
    station.addComponent(publisher);
    station.addComponent(archive);
    station.setLinkJournal(journal::linkJournal(logbook, clock));
    // Problems found at start-up are announced, but don't prevent the run.
    for (const auto& problem : station.startUp("."))
        notices.notify(problem);
    // Acquisition starts at once: a station run as a service always acquires.
    station.start();
    // Under a service manager: it learns that acquisition runs, and its
    // watchdog is fed only while the polling loop makes progress, so that a
    // hung loop gets the service restarted.
    const platform::ServiceNotifier service = platform::ServiceNotifier::fromEnvironment();
    service.send("READY=1");
    platform::WatchdogBeat watchdog(service.watchdogInterval(), std::chrono::steady_clock::now());

    // Depends on standard output only; KeyByKeyInput checks standard input for itself.
    const bool live = ::isatty(STDOUT_FILENO) == 1;
    std::optional<KeyByKeyInput> keys;
    if (live)
        keys.emplace();
    HeadlessCommands commands(station);
    LineEditor editor;
    std::string lastResult;
    bool inputOpen = true;
    const auto began = std::chrono::steady_clock::now();
    // The limit is tested before the conversion, because a very large double wouldn't fit the
    // clock's integer duration. "--for 1.5" ends 1.5 s after began; without the option the end is
    // a time never reached.
    const auto end = options.forSeconds && *options.forSeconds <= kLongestRunSeconds
        ? began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(*options.forSeconds))
        : std::chrono::steady_clock::time_point::max();
    auto nextDraw = began;
    bool quit = false;

    // Runs one command and records its outcome in lastResult for the live table. Errors also go to
    // the error stream, whether or not the table is shown.
    auto handleLine = [&](std::string_view line) {
        const auto r = commands.execute(line);
        if (!r.error.empty()) {
            const std::string error = printable(r.error);
            errors.put(error + '\n');
            lastResult = "Не выполнено: " + error;
        } else if (!r.done.empty()) {
            lastResult = "Выполнено: " + printable(r.done);
        }
        // The live table already shows what "status" prints.
        if (!live)
            out.putLines(r.out);
        else if (!r.out.empty())
            lastResult = "Состояние каналов — в таблице выше, она обновляется раз в секунду";
        quit = quit || r.quit;
        nextDraw = std::chrono::steady_clock::now(); // show the outcome at once
    };

    while (!quit) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        if (watchdog.look(now, station.modbusCounters().pollingPasses.load(std::memory_order_relaxed), station.running()))
            service.send("WATCHDOG=1");
        // A screen still on its way is not followed by another.
        if (live && now >= nextDraw && !out.pending()) {
            drawLiveTable(out, station, notices, lastResult, printable(editor.line()));
            nextDraw = now + 1s;
        }
        // Wake for input, a signal, the next redraw, the end of the run, and
        // at least once a second for output that waits (a notice from a worker
        // thread may have been queued meanwhile).
        auto wake = now + 1s;
        // A redraw that is already due but held back by pending output is left out: it would make
        // the wait zero and spin the loop. POLLOUT on the output wakes it instead.
        if (live && nextDraw > now && nextDraw < wake)
            wake = nextDraw;
        wake = std::min({wake, end, watchdog.nextLook()});
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop would
        // spin until the time came.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        // A negative descriptor is left out: a closed reader's POLLERR would
        // otherwise wake the loop for ever.
        pollfd fds[4] = {{g_signalPipe[0], POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
            {out.pending() ? out.fd() : -1, POLLOUT, 0}, {errors.pending() ? errors.fd() : -1, POLLOUT, 0}};
        // A wake time already past would give a negative timeout, which poll() takes as waiting
        // without end.
        const int n = ::poll(fds, 4, static_cast<int>(std::max<long long>(waitMs, 0)));
        if (n < 0 && errno != EINTR)
            break;
        // Done on every pass, even after a timeout, since other threads may have queued text that
        // this poll wasn't watching for.
        out.flush();
        errors.flush();
        // Nothing is ready, or a signal interrupted the wait; after an interruption revents can't
        // be relied on. The byte from the handler stays in the pipe and is found by the next poll.
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            break; // SIGINT or SIGTERM
        // A closed pipe may report POLLHUP without POLLIN. Reading then returns 0, which leads to
        // the end-of-input branch.
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
            // Standard input may share the terminal's non-blocking mode with the output.
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0) {
                // End of input: a service has none, so this is no reason to stop.
                inputOpen = false;
                // A last line without a line end is still carried out, so input that ends in a
                // bare "quit" does stop the station.
                if (const std::string rest = editor.take(); !rest.empty())
                    handleLine(rest);
                continue;
            }
            for (const auto& line : editor.feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
                handleLine(line);
                // Lines that arrived in the same read after "quit" are dropped.
                if (quit)
                    break;
            }
            // Shows typed keys at once between full screens. After a command nextDraw is already
            // due, so this is skipped and the next pass draws everything.
            if (live && !quit && std::chrono::steady_clock::now() < nextDraw)
                drawInputLine(out, printable(editor.line()));
        }
    }

    // The terminal gets its old mode back before the shutdown, which may take time, and the
    // newline puts later output below the input line.
    if (keys) {
        keys->restore();
        out.put("\n");
    }
    service.send("STOPPING=1");
    // As closing the window: the threads stop, "Start_ON" keeps its value.
    const bool ended = station.close();
    // What waits for a reader gets a moment more, no longer.
    out.drain(500ms);
    // Can be told only after the drain.
    if (out.dropped() != 0)
        errors.put("orvello: вывод не успевал к читателю, пропущено строк: " + std::to_string(out.dropped()) + "\n");
    errors.drain(500ms);
    // Threads may still be using the objects above, so returning and destroying them isn't
    // possible. _Exit runs no destructors, which is why the message is drained first.
    if (!ended) {
        errors.put("orvello: рабочие потоки не завершились вовремя\n");
        errors.drain(500ms);
        std::_Exit(1);
    }
    return 0;
}

} // namespace shell
