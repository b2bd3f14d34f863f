/*
 * Runs AlarmThread against a real logbook in a scratch directory and a fake clock, and checks the
 * journal list, the file bytes, alarmState and the board. Where the order of values matters, tests
 * call begin() and pass() by hand, so that each change meets a known pass. Tests that start run()
 * on a second thread first wait for something it visibly did, such as time slept, a raised channel
 * or a journal line, and then stop it.
 */
#include "journal/alarm_thread.h"

#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "core/run_component.h"
#include "journal/alarm_component.h"
#include "journal/logbook.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "platform/notices.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

using journal::AlarmThread;
using journal::CLogbook;

namespace {

// The defaults describe a measured channel that is not in alarm; measured 0 makes a set-point
// channel, and alarmState 1 one that is in alarm before the first pass.
core::ChannelDescription channel(const std::string& code, double low, double high, int measured = 1,
    int alarmState = 0)
{
    core::ChannelDescription d;
    d.code = code;
    d.scaleLow = 0;
    d.scaleHigh = 200;
    d.alarmLow = low;
    d.alarmHigh = high;
    d.measured = measured;
    d.alarmState = alarmState;
    return d;
}

class AlarmThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal::LogbookConfig c;
        c.filePath = m_dir.string();
        m_log = std::make_unique<CLogbook>(c);
        // The fake time stands still until a test sets it again, so whole entries can be compared,
        // stamp included.
        m_clock.set(2026, 3, 5, 7, 8, 9);
    }

    AlarmThread thread()
    {
        // Counts the calls to show the journal in m_shown. The thread gets no board, so tests that
        // need one build their AlarmThread themselves.
        return AlarmThread(m_table, m_clock, *m_log, [this] { ++m_shown; });
    }
    // The list after the start line and the system-start line.
    std::vector<std::string> entries() const
    {
        auto l = m_log->lines();
        // The min keeps the erase within the list: when polled while a worker is still starting,
        // the list may hold fewer than two lines.
        l.erase(l.begin(), l.begin() + std::min<std::size_t>(2, l.size()));
        return l;
    }
    std::string fileBytes() const
    {
        // Binary mode, so that the "\r\n" line ends reach the comparison unchanged.
        std::ifstream in(m_dir / "alarm.LOG", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Order matters: m_dir is initialised from m_scratch, and since members are destroyed in
    // reverse, the logbook goes before the directory it writes to.
    const testing_support::ScratchDir m_scratch;
    const std::filesystem::path m_dir = m_scratch.path();
    platform::FakeClock m_clock;
    core::ChannelTable m_table;
    std::unique_ptr<CLogbook> m_log;
    int m_shown = 0;
};

} // namespace

TEST(EntryTexts, StampAndLimitMessages)
{
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 5;
    t.hour = 7;
    t.minute = 8;
    t.second = 9;
    EXPECT_EQ(journal::entryStamp(t), "05.03.2026 - 07:08:09;");
    t.year = 987;
    // Day, month and time are padded to two digits, but the year is printed as it is, so 987 stays
    // three digits long.
    EXPECT_EQ(journal::entryStamp(t), "05.03.987 - 07:08:09;");
    EXPECT_EQ(journal::upperAlarmMessage(100), ">100.000000 ");
    EXPECT_EQ(journal::lowerAlarmMessage(0), "<0.000000 ");
    EXPECT_EQ(journal::lowerAlarmMessage(-2.5), "<-2.500000 ");
}

TEST_F(AlarmThreadTest, SequenceWritesTheJournalLinesByteForByte)
{
    m_table.load({channel("T1", 0, 100)}, 1);
    AlarmThread alarms = thread();
    alarms.begin();

    struct Step {
        double value;
        std::vector<std::string> added;
        int alarmState;
    };
    // Both limits belong to the alarm: 100 raises the upper one and 0 the lower one. 150 adds
    // nothing because the channel is already in alarm, and 99.9 is the first value strictly inside
    // again.
    const Step steps[] = {
        {50, {}, 0},
        {100, {"05.03.2026 - 07:08:09;;T1 >100.000000 "}, 1},
        {150, {}, 1},
        {99.9, {"05.03.2026 - 07:08:09;*;T1 в норме"}, 0},
        {0, {"05.03.2026 - 07:08:09;;T1 <0.000000 "}, 1},
        {50, {"05.03.2026 - 07:08:09;*;T1 в норме"}, 0},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        m_table.at(0).value = s.value;
        alarms.pass();
        // The expected list grows along with the steps, so a line that is missing, doubled or
        // unexpected fails at the step that caused it.
        expected.insert(expected.end(), s.added.begin(), s.added.end());
        EXPECT_EQ(entries(), expected);
        EXPECT_EQ(m_table.at(0).alarmState.load(), s.alarmState);
    }
    // The journal shows itself on the two alarms only; each entry is followed
    // by a status message that the filter drops.
    EXPECT_EQ(m_shown, 2);
    // Two alarms and two returns to normal, each with one WriteStatus call, make four.
    EXPECT_EQ(m_log->counters().ignored, 4u);

    // The file in code page 1251, letters encoded by hand.
    const std::string stamp = "05.03.2026 - 07:08:09;";
    const std::string expectedFile = "\xC6\xF3\xF0\xED\xE0\xEB Started: alarm.LOG\r\n"
        + stamp + " \xEF\xF3\xF1\xEA \xF1\xE8\xF1\xF2\xE5\xEC\xFB\r\n"
        + stamp + ";T1 >100.000000 \r\n"
        + stamp + "*;T1 \xE2 \xED\xEE\xF0\xEC\xE5\r\n"
        + stamp + ";T1 <0.000000 \r\n"
        + stamp + "*;T1 \xE2 \xED\xEE\xF0\xEC\xE5\r\n";
    EXPECT_EQ(fileBytes(), expectedFile);
}

TEST_F(AlarmThreadTest, StateMachineCases)
{
    m_table.load({
                     channel("A", 10, 5),           // low limit above the high one
                     channel("B", 0, 100, 0),       // set-point channel
                     channel("C", 0, 100, 1, 1),    // in alarm from the channel base
                     channel("D", 0, 100),          // jumps across while in alarm
                     channel("E", 0, 100),          // never acquired
                     channel("F", 0, 100),          // a controller sends NaN: no value
                 },
        1);
    AlarmThread alarms = thread();
    alarms.begin();
    m_table.at(0).value = 7;
    m_table.at(1).value = 1000;
    m_table.at(2).value = 50;
    m_table.at(3).value = 150;
    m_table.at(5).value = std::numeric_limits<double>::quiet_NaN();
    alarms.pass();
    // One pass writes in channel order. A breaks both its limits with 7, B is skipped despite 1000
    // because it is not measured, and C returns to normal without ever having had an alarm line.
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "05.03.2026 - 07:08:09;;A >5.000000 ",
                             "05.03.2026 - 07:08:09;;A <10.000000 ",
                             "05.03.2026 - 07:08:09;*;C в норме",
                             "05.03.2026 - 07:08:09;;D >100.000000 ",
                         }));
    // Two alarms of A and one of D; the return of C does not show the journal.
    EXPECT_EQ(m_shown, 3);

    // D goes from above its high limit to below its low one between two passes. A channel in alarm
    // is only tested for a return to normal, so the lower limit gets no entry.
    m_table.at(3).value = -50;
    m_clock.set(2026, 3, 5, 7, 8, 10);
    alarms.pass();
    alarms.pass();
    EXPECT_EQ(entries().size(), 4u); // A never returns; D stays in alarm; B, E and F write nothing
    EXPECT_EQ(m_table.at(0).alarmState.load(), 1);
    EXPECT_EQ(m_table.at(1).alarmState.load(), 0);
    EXPECT_EQ(m_table.at(3).alarmState.load(), 1);
    EXPECT_EQ(m_table.at(4).alarmState.load(), 0);
    EXPECT_EQ(m_table.at(5).alarmState.load(), 0);

    // The first value E ever gets is out of limits and raises the alarm at once; no normal value
    // has to come before it.
    m_table.at(4).value = 150;
    alarms.pass();
    EXPECT_EQ(entries().back(), "05.03.2026 - 07:08:10;;E >100.000000 ");
}

TEST_F(AlarmThreadTest, EveryStartAddsOneSystemStartLine)
{
    m_table.load({channel("T1", 0, 100)}, 1);
    // Both threads share the logbook, so the second begin() finds the journal started and adds
    // only its system-start line.
    thread().begin();
    m_clock.set(2026, 3, 5, 7, 9, 0);
    thread().begin();
    EXPECT_EQ(m_log->lines(), (std::vector<std::string>{"Журнал Started: alarm.LOG",
                                  "05.03.2026 - 07:08:09; пуск системы", "05.03.2026 - 07:09:00; пуск системы"}));
}

TEST_F(AlarmThreadTest, RunPassesEvery800msUntilStopped)
{
    m_table.load({channel("T1", 0, 100)}, 1);
    m_table.at(0).value = 150;
    AlarmThread alarms = thread();
    // The worker is declared after alarms, so it is stopped and joined before the object it uses
    // is destroyed.
    std::jthread worker([&](std::stop_token stop) { alarms.run(stop); });
    // The fake clock's sleeps return at once, so passes follow each other fast.
    while (m_clock.slept() < std::chrono::milliseconds(8000))
        std::this_thread::yield();
    worker.request_stop();
    worker.join();
    // Holds only if each sleep lasts the full pass interval.
    EXPECT_EQ(m_clock.slept().count() % 800, 0);
    // One system start, one alarm however many passes ran.
    EXPECT_EQ(m_log->lines().size(), 3u);
    EXPECT_EQ(m_shown, 1);
}

TEST_F(AlarmThreadTest, TheBoardFollowsTheEntriesAndAnAckWritesOneLine)
{
    m_table.load({channel("T1", 0, 100), channel("C", 0, 100, 1, 1)}, 1);
    core::AlarmBoard board(m_clock);
    journal::AlarmComponent component(*m_log);
    component.logAcknowledgements(board);
    AlarmThread alarms(m_table, m_clock, *m_log, {}, &board);
    alarms.begin();

    m_table.at(0).value = 150;
    m_table.at(1).value = 150; // in alarm from the channel base: no entry, but on the board
    alarms.pass();
    EXPECT_TRUE(board.channel(0).active);
    EXPECT_EQ(board.channel(0).limits, core::kUpperLimit);
    EXPECT_TRUE(board.channel(1).active);
    // Only T1 crossed a limit during the run; the other channel reached the board without a line.
    EXPECT_EQ(entries().size(), 1u);

    m_table.at(0).value = 50; // back before ACK
    alarms.pass();
    EXPECT_FALSE(board.channel(0).active);
    EXPECT_FALSE(board.channel(0).acknowledged);
    // Returning to normal does not acknowledge: T1, no longer active, still counts beside the
    // channel that is in alarm.
    EXPECT_EQ(board.summary().unacknowledged, 2);

    m_clock.set(2026, 3, 5, 7, 8, 10);
    // One call acknowledges both channels, yet the listener writes a single line for it.
    EXPECT_EQ(board.acknowledge(), 2);
    EXPECT_EQ(board.acknowledge(), 0); // nothing left: no line
    EXPECT_EQ(entries(), (std::vector<std::string>{"05.03.2026 - 07:08:09;;T1 >100.000000 ",
                             "05.03.2026 - 07:08:09;*;T1 в норме", "05.03.2026 - 07:08:10; квитирование"}));
    // "квитирование" in code page 1251, encoded by hand.
    const std::string file = fileBytes();
    const std::string line = "05.03.2026 - 07:08:10; \xEA\xE2\xE8\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5\r\n";
    // Has to stop the test here: with a shorter file the unsigned subtraction below would wrap and
    // substr() would throw.
    ASSERT_GE(file.size(), line.size());
    EXPECT_EQ(file.substr(file.size() - line.size()), line);

    // An acknowledgement from the centre names the dispatcher.
    m_table.at(0).value = 150;
    alarms.pass();
    m_clock.set(2026, 3, 5, 7, 8, 11);
    // Only T1 is new. The other channel has stayed in alarm since it was acknowledged, so it is
    // not counted again.
    EXPECT_EQ(board.acknowledge("ivanov"), 1);
    EXPECT_EQ(entries().back(), "05.03.2026 - 07:08:11; квитирование (центр: ivanov)");
}

TEST_F(AlarmThreadTest, TheComponentHandsTheStationsBoardToTheAlarmThread)
{
    m_table.load({channel("T1", 0, 100)}, 1);
    m_table.at(0).value = 150;
    core::AlarmBoard board(m_clock);
    platform::MemorySettings settings;
    platform::StderrNotices notices;
    const core::RunEnvironment env{m_table, settings, m_clock, notices, 1, &board};
    // The smallest RunThreads that will do: one thread, whose body gets the token of the separate
    // stop source and not the jthread's own. Destroying the jthread would therefore not stop the
    // body, which is why the test calls request_stop() on that source before joining.
    struct OneThread final : core::RunThreads {
        std::stop_source stop;
        std::jthread thread;
        std::stop_token stopToken() const override { return stop.get_token(); }
        bool spawn(std::string, core::ThreadPriority, Body body) override
        {
            thread = std::jthread([this, body] { body(stop.get_token()); });
            return true;
        }
    } threads;
    journal::AlarmComponent component(*m_log);
    component.start(env, threads);
    // The channel can become active only if start() passed the board from env on to the thread it
    // spawned.
    while (!board.channel(0).active)
        std::this_thread::yield();
    threads.stop.request_stop();
    threads.thread.join();
    EXPECT_FALSE(board.channel(0).acknowledged);
}

namespace {

// Measures real time, since with modbus polling run() waits on the steady clock and not on the
// fake one. The condition is tried before the deadline, so one that already holds succeeds at
// once.
bool within(std::chrono::seconds limit, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// With modbus polling the thread sleeps until the pollers bring fresh values:
// a value out of its limits must still raise its alarm, at the round that
// brings it, or (when one poller is held up and the round never ends) at most
// 800 ms past the poll period.
TEST_F(AlarmThreadTest, WithModbusPollingAValueOutOfLimitsStillRaisesItsAlarm)
{
    struct Case {
        const char* what;
        int pollers;
        std::chrono::milliseconds period;
    };
    // Each case leaves one way to wake. With a period of an hour the deadline is out of reach, so
    // the finished round must do it. With two pollers of which only one reports, the round stays
    // open and the deadline of 200 + 800 ms must do it.
    const Case cases[] = {
        {"the round that brings it", 1, std::chrono::hours(1)},
        {"a round that never ends", 2, std::chrono::milliseconds(200)},
    };
    for (const Case& c : cases) {
        // T2 is in alarm from the start: its line shows that the first pass has gone over T1.
        m_table.load({channel("T1", 0, 100), channel("T2", 0, 100)}, 1);
        m_table.at(0).value = 50;
        m_table.at(1).value = 150;
        // Must come before the worker starts, because run() asks after its first pass whether
        // there are rounds to wait for.
        m_table.news().begin(c.pollers, c.period);
        // A fresh logbook for each case, so that the counts of entries below start from zero
        // again.
        m_log = std::make_unique<CLogbook>([&] {
            journal::LogbookConfig config;
            config.filePath = m_dir.string();
            return config;
        }());
        AlarmThread alarms = thread();
        // Leaving the loop body, or failing an assertion, destroys the worker first, which stops
        // and joins it before alarms goes and the table is loaded again.
        std::jthread worker([&](std::stop_token stop) { alarms.run(stop); });
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return entries().size() == 1; })) << c.what;
        // The value is stored before the round is reported. The other way round, the woken pass
        // could still read 50 and then wait out the whole period, an hour in the first case.
        m_table.at(0).value = 150;
        m_table.news().cycleEnded(0);
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return entries().size() == 2; })) << c.what;
        EXPECT_NE(entries().back().find(";T1"), std::string::npos) << c.what << ": " << entries().back();
    }
}
