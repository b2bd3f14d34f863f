/*
 * Tests the text side of the headless station: options, commands, escaping, line editing, the
 * choice of the live table and journal priorities. Most tests run a table of cases through one
 * function and print the failing case with the message. The command tests share a fixture with
 * three channels in a core::Station whose settings stay in memory, so the effect of a command can
 * be read back from the channel table, the alarms or the number of settings writes.
 */
#include "service/command_line.h"
#include "service/headless_commands.h"
#include "service/journal_priority.h"
#include "service/line_editor.h"
#include "service/printable.h"
#include "service/terminal.h"

#include "core/recording_notices.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(HeadlessCommandLine, OptionsAndErrors)
{
    // For a refused case only ok is compared; the columns after it have no effect there.
    const struct {
        std::vector<const char*> args;
        bool ok;
        bool headless;
        std::optional<double> forSeconds;
        std::string settings;
    } cases[] = {
        {{"orvello", "--headless"}, true, true, std::nullopt, ""},
        {{"orvello", "--headless", "--for", "2.5", "--settings", "/tmp/s.ini"}, true, true, 2.5, "/tmp/s.ini"},
        {{"orvello", "--for", "10"}, true, false, 10.0, ""},
        {{"orvello", "--headless", "--bogus"}, false, true, std::nullopt, ""},
        {{"orvello", "-x"}, false, false, std::nullopt, ""},
        {{"orvello", "--for"}, false, false, std::nullopt, ""},
        {{"orvello", "--for", "soon"}, false, false, std::nullopt, ""},
        {{"orvello", "--for", "-1"}, false, false, std::nullopt, ""},
        {{"orvello", "--settings"}, false, false, std::nullopt, ""},
        {{"orvello", "--dir"}, false, false, std::nullopt, ""},
        {{"orvello", "--dir", ""}, false, false, std::nullopt, ""},
        {{"orvello", "headless"}, false, false, std::nullopt, ""},
        {{"orvellod", "--for=2.5", "--settings=/tmp/a=b.ini"}, true, false, 2.5, "/tmp/a=b.ini"},
        {{"orvellod", "--for=", "1"}, false, false, std::nullopt, ""},
        {{"orvellod", "--help=yes"}, false, false, std::nullopt, ""},
        {{"orvellod", "--for", "3", "--"}, true, false, 3.0, ""},
        {{"orvellod", "--", "--for", "3"}, false, false, std::nullopt, ""},
        // A relative settings file is taken from where the program was started.
        {{"orvellod", "--settings", "--for=3"}, true, false, std::nullopt,
         (std::filesystem::current_path() / "--for=3").string()},
    };
    // Takes the help and usage texts that the cases provoke, so that they do not mix with the
    // test's own output.
    std::FILE* quiet = std::tmpfile();
    for (const auto& c : cases) {
        // A fresh parser and CommandLine for each case, so that no option set by one case shows up
        // in the next.
        platform::OptionParser parser = service::serviceOptions();
        service::CommandLine cl;
        const std::optional<int> status = parser.parse(static_cast<int>(c.args.size()), c.args.data(), quiet, quiet);
        // takeOptions runs only when parse gave no status, so ok is false whichever of the two
        // refused the arguments.
        const bool ok = !status && !service::takeOptions(parser, cl, quiet);
        const std::string what = c.args.size() > 1 ? c.args[1] : "";
        EXPECT_EQ(ok, c.ok) << what;
        if (!c.ok)
            continue;
        EXPECT_EQ(cl.headless, c.headless) << what;
        EXPECT_EQ(cl.forSeconds, c.forSeconds) << what;
        EXPECT_EQ(cl.settingsFile, c.settings) << what;
    }
    std::fclose(quiet);
}

// Loads one channel of each sort the commands tell apart: 0 is a measured value with two decimals,
// 1 a setpoint with one decimal, 2 a discrete signal. The station is never started here; a test
// that needs acquisition starts it itself.
class HeadlessCommandsTest : public ::testing::Test {
protected:
    HeadlessCommandsTest()
    {
        core::ChannelDescription p;
        p.code = "P101";
        p.unit = "кПа";
        p.measured = 1;
        p.decimals = 2;
        p.kind = 'a';
        core::ChannelDescription sp = p;
        sp.code = "SP1";
        sp.measured = 0;
        sp.decimals = 1;
        // The empty unit and the blank in the code "K 1" below are there for noBlanks, which has
        // to show them as "-" and "K_1".
        sp.unit = "";
        core::ChannelDescription lamp = p;
        lamp.code = "K 1";
        lamp.kind = 'd';
        station.table().load({p, sp, lamp}, 1);
    }

    // The order of the members matters: station is built from the three before it and commands
    // from station, and destruction runs the other way round, so nothing outlives what it refers
    // to.
    platform::MemorySettings settings;
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    core::Station station{settings, clock, notices};
    service::HeadlessCommands commands{station};
};

TEST_F(HeadlessCommandsTest, StatusShowsEveryChannelWithItsDecimals)
{
    // The values go straight into the table, as no acquisition runs that could supply or overwrite
    // them.
    station.table().at(0).value = 51.2;
    station.table().at(2).value = 1;
    station.table().at(2).alarmState = 1;
    // Gives the setpoint a value and leaves its write pending, as nothing polls; the row below
    // therefore shows "запись", and 12.34 appears as 12.3 with the channel's one decimal.
    ASSERT_EQ(commands.execute("set SP1 12.34").error, "");
    const auto r = commands.execute("status");
    // An ASSERT, because the next lines index the first three rows and must not run without them.
    ASSERT_GE(r.out.size(), 3u);
    EXPECT_EQ(r.out[0], "  0  P101                51.20  кПа      -      норма");
    EXPECT_EQ(r.out[1], "  1  SP1                  12.3  -        запись норма");
    EXPECT_EQ(r.out[2], "  2  K_1                     1  кПа      -      авария");
    // What follows the channels is the summary. Only its "# " prefix is checked, which is what
    // lets a reader tell the two kinds of line apart.
    for (std::size_t i = 3; i < r.out.size(); ++i)
        EXPECT_EQ(r.out[i].rfind("# ", 0), 0u) << r.out[i];
}

TEST_F(HeadlessCommandsTest, StatusShowsControlCharactersFromTheChannelBaseEscaped)
{
    service::HeadlessCommands hostile{station};
    core::ChannelDescription d;
    // The explicit length of 8 keeps the trailing NUL in the code; built from the literal alone,
    // the string would end before it.
    d.code = std::string("A\x1b]0;x\a\0", 8);
    // Mixes DEL, a C1 control character in its two-byte form and a byte that UTF-8 never uses with
    // "°C", which has to come through unchanged.
    d.unit = "\x7f\xc2\x9b\xff°C";
    d.measured = 1;
    d.kind = 'a';
    station.table().load({d}, 1);
    const auto r = hostile.execute("status");
    ASSERT_FALSE(r.out.empty());
    // The escaped code is 17 characters long, wider than its column of 12, so it gets no padding
    // and pushes the rest of the row to the right.
    EXPECT_EQ(r.out[0], "  0  A\\x1B]0;x\\x07\\x00          нет  \\x7F\\xC2\\x9B\\xFF°C -      норма");
    for (const auto& line : r.out)
        for (const char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
}

TEST(HeadlessTerminal, LiveTableOnlyOnATerminalThatTakesEscapeCodes)
{
    // A null term stands for an unset TERM, as getenv returns it.
    const struct {
        bool terminal;
        const char* term;
        bool live;
    } cases[] = {
        {true, "xterm-256color", true}, {true, "linux", true}, {true, "dumb", false},
        {true, "", false},               {true, nullptr, false}, {false, "xterm", false},
    };
    // The message replaces a null term by "(unset)", since a null pointer must not be streamed as
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(service::liveTableFits(c.terminal, c.term), c.live) << c.terminal << " " << (c.term ? c.term : "(unset)");
}

TEST(HeadlessPrintable, ControlCharactersAndBrokenUtf8AreEscaped)
{
    // Broken sequences are expected byte by byte as \x and two upper-case digits, while
    // well-formed characters pass unchanged. The case with a NUL gives its length, so that the
    // text does not end at "a".
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"P101 кПа °C", "P101 кПа °C"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\r\n\t", "\\x1B[2J\\x0D\\x0A\\x09"},
        {"\x7f", "\\x7F"},
        {"\xc2\x85\xc2\xa0", "\\xC2\\x85\xc2\xa0"},  // C1 NEL escaped, no-break space kept
        {"\xd0", "\\xD0"},                          // cut short
        {"\xe0\x80\x80", "\\xE0\\x80\\x80"},        // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},        // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},    // outside the BMP, kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::printable(c.in), c.out) << c.out;
}

TEST_F(HeadlessCommandsTest, SetTakesAnIndexOrACodeAndSaysWhyItRefuses)
{
    // The comma is read as the decimal point. written stays 0 because the command only leaves the
    // value waiting, and no acquisition runs to send it.
    EXPECT_EQ(commands.execute("set 1 7,5").error, "");
    EXPECT_EQ(station.table().at(1).currentValue(), 7.5);
    EXPECT_EQ(station.table().at(1).written.load(), 0);

    // Only the start of each message is compared. The refusals come from different depths:
    // "100000" fails the slot check in execute, 7 is within the slots and is refused by the
    // station, "nan" is stopped by decimalNumber, and 1e308 is a finite number that only the
    // station finds too large for a register.
    const struct {
        const char* line;
        const char* errorStart;
    } refused[] = {
        {"set P101 3", "set: Канал 0 (P101) измеряемый"},
        {"set 7 3", "set: Нет канала 7"},
        {"set 100000 3", "set: нет канала 100000"},
        {"set NOPE 3", "set: нет канала с кодом NOPE"},
        {"set 1 abc", "set: \"abc\" не число"},
        {"set 1 nan", "set: \"nan\" не число"},
        {"set SP1 1e308", "set: Значение 1e+308 не помещается в регистр"},
        {"set 1", "set: нужно set N ЗНАЧЕНИЕ"},
        {"start now", "start: команда без параметров"},
        {"launch", "неизвестная команда \"launch\""},
    };
    for (const auto& c : refused) {
        const auto r = commands.execute(c.line);
        EXPECT_EQ(r.error.rfind(c.errorStart, 0), 0u) << c.line << " -> " << r.error;
        EXPECT_TRUE(r.out.empty()) << c.line;
        EXPECT_FALSE(r.quit) << c.line;
    }
    // Still the value set at the beginning: none of the refused lines, among them one aimed at
    // this very channel by its code, may have changed it.
    EXPECT_EQ(station.table().at(1).currentValue(), 7.5);
    EXPECT_TRUE(commands.execute("   ").error.empty());
    EXPECT_TRUE(commands.execute("quit").quit);
}

TEST_F(HeadlessCommandsTest, StartAndStopActOnlyFromTheOtherState)
{
    // Stopping a station that does not run writes no setting. After that each real change of state
    // adds one write, so two starts give 1 and two stops bring it to 2.
    commands.execute("stop");
    EXPECT_EQ(settings.writeCount(), 0);
    commands.execute("start");
    commands.execute("start");
    EXPECT_TRUE(station.running());
    EXPECT_EQ(settings.writeCount(), 1);
    commands.execute("stop");
    commands.execute("stop");
    EXPECT_FALSE(station.running());
    EXPECT_EQ(settings.writeCount(), 2);
    // The default of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(settings.readInt("Start_ON", -1), 0);
    EXPECT_TRUE(station.close());
}

TEST_F(HeadlessCommandsTest, AckAcknowledgesInTheStationForEveryPage)
{
    EXPECT_EQ(commands.execute("ack").done, "нет неквитированных аварий");
    // Two alarms are raised and one of them is cleared again. The cleared one still waits for
    // acknowledgement, so the count is 2, while only channel 0 remains active at the end.
    station.alarms().raise(0, core::kUpperLimit);
    station.alarms().raise(2, core::kLowerLimit);
    station.alarms().clear(2);
    // A refused "ack" must not acknowledge anything, which the unchanged count of 2 on the next
    // line shows.
    EXPECT_EQ(commands.execute("ack now").error, "ack: команда без параметров");
    EXPECT_EQ(station.alarms().summary().unacknowledged, 2);
    const auto r = commands.execute("ack");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.done, "квитировано аварий: 2");
    EXPECT_EQ(station.alarms().summary().unacknowledged, 0);
    EXPECT_EQ(station.alarms().summary().active, 1);
    EXPECT_TRUE(station.alarms().channel(0).acknowledged);
}

TEST(HeadlessLineEditor, KeysTypedOnATerminalAndLinesFromAPipe)
{
    // Each chunk is one call of feed, as one read may deliver it: a word, or an escape sequence as
    // in the case with the arrow keys, can be split between two. A carriage return ends a line by
    // itself, "\r\n" still gives only one line, and empty lines are not returned. A typed tab
    // becomes a blank.
    const struct {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string typed; // what is left on the input line
    } cases[] = {
        {{"status\n"}, {"status"}, ""},
        {{"sta", "tus", "\r"}, {"status"}, ""},
        {{"set 1 5\r\nquit\n"}, {"set 1 5", "quit"}, ""},
        {{"sett\x7f 1\t5"}, {}, "set 1 5"},
        {{"set Д1\x7f\x7f"}, {}, "set "},            // one erase per character, not per byte
        {{"garbage\x15stop\n"}, {"stop"}, ""},      // Ctrl-U drops the line
        {{"st\x1b[D\x1b", "[Aop\x04\n"}, {"stop"}, ""}, // arrow keys and Ctrl-D are dropped
        {{"\n\n"}, {}, ""},
        {{"set 2 7"}, {}, "set 2 7"},
        {{std::string(5000, 'x') + "\n"}, {std::string(4096, 'x')}, ""}, // input without line ends stays bounded
    };
    for (const auto& c : cases) {
        // The editor keeps unfinished input between calls, so each case needs its own.
        service::LineEditor e;
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks)
            for (auto& l : e.feed(chunk))
                lines.push_back(std::move(l));
        EXPECT_EQ(lines, c.lines) << c.chunks[0].substr(0, 20);
        EXPECT_EQ(e.line(), c.typed) << c.chunks[0].substr(0, 20);
        // The order counts: take returns what was typed and clears it, so line can be compared
        // with the typed text only before, and has to be empty after.
        EXPECT_EQ(e.take(), c.typed);
        EXPECT_EQ(e.line(), "");
    }
}

} // namespace

namespace {

// The station's own wording decides: what stops the recording is an error,
// what it recovers from by itself a warning, a return to normal a notice.
TEST(JournalPriority, NoticesSortedByWhatTheyMeanForTheRecording)
{
    using service::Priority;
    // Some texts differ in few words but not in subject: "запись в файлы не идёт" is an error and
    // "запись в файлы снова идёт" a notice, so the subject alone cannot decide the priority.
    const struct {
        const char* text;
        Priority priority;
    } cases[] = {
        {"Ошибка!!!/dev/ttyUSB0 небыл открыт  на скорости 9600", Priority::Error},
        {"Архив: запись в файлы не идёт: нет места на диске", Priority::Error},
        {"Журнал: файл \"alarm.LOG\" не открыт: Permission denied", Priority::Error},
        {"Порт /dev/ttyUSB0 потерян (линия оборвалась); он открывается заново каждые 1 с", Priority::Warning},
        {"Нет связи с сервером Modbus TCP 10.0.0.5:502: соединение разорвано; соединение устанавливается заново",
         Priority::Warning},
        {"MQTT: брокер не отвечает", Priority::Warning},
        {"Не удалось открыть файл \"./display.dat\": файл не найден", Priority::Warning},
        {"Архив: запись в файлы снова идёт", Priority::Notice},
        {"Порт /dev/ttyUSB0 снова открыт", Priority::Notice},
        {"Связь с сервером Modbus TCP 10.0.0.5:502 восстановлена", Priority::Notice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::noticePriority(c.text), c.priority) << c.text;
}

TEST(JournalPriority, TheStreamMatchesOnlyItsOwnDeviceAndInode)
{
    // A pipe gives a descriptor with a device and inode of its own, so the test needs no running
    // journal.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[1], &st), 0);
    // The form is device, colon, inode, both in decimal, as systemd puts it into JOURNAL_STREAM.
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    // One digit more than the right inode: a comparison that stopped at the end of the shorter
    // text would take it for a match.
    const std::string longer = own + "0";
    EXPECT_TRUE(service::streamIsJournal(own.c_str(), fds[1]));
    for (const char* bad : {other.c_str(), "", "12", "x:y", longer.c_str()})
        EXPECT_FALSE(service::streamIsJournal(bad, fds[1])) << bad;
    // Null is what getenv gives for an unset variable; it is checked outside the loop, whose
    // message prints the text.
    EXPECT_FALSE(service::streamIsJournal(nullptr, fds[1]));
    ::close(fds[0]);
    ::close(fds[1]);
    // "<4>" is the syslog level of a warning, which the systemd journal reads from the start of a
    // line. Without priorities the text only gains its line end.
    EXPECT_EQ(service::PriorityLines(true)(service::Priority::Warning, "a"), "<4>a\n");
    EXPECT_EQ(service::PriorityLines(false)(service::Priority::Error, "a"), "a\n");
}

} // namespace
