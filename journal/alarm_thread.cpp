/*
 * Turns limit crossings into journal lines, board changes and status messages. run() opens the
 * journal through begin() and then repeats pass(), paced by the clock or by the pollers' rounds.
 * Each channel's alarmState is the memory between passes: entries are written when a channel
 * enters or leaves alarm, so a value that stays outside its limits adds no further lines.
 */
#include "journal/alarm_thread.h"

#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "journal/logbook.h"
#include "platform/clock.h"

#include <charconv>
#include <cstdio>

namespace journal {

namespace {

// "%f" in the C locale whatever the process locale is: six digits after a point.
std::string fixed6(double v)
{
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so the buffer always suffices.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

} // namespace

std::string entryStamp(const platform::LocalDateTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2d.%.2d.%d - %.2d:%.2d:%.2d;", t.day, t.month, t.year, t.hour,
        t.minute, t.second);
    return buf;
}

std::string acknowledgementMessage(const std::string& user)
{
    if (user.empty())
        return kAcknowledgementMessage;
    return std::string(kAcknowledgementMessage) + " (центр: " + user + ")";
}

std::string upperAlarmMessage(double alarmHigh)
{
    return ">" + fixed6(alarmHigh) + " ";
}

std::string lowerAlarmMessage(double alarmLow)
{
    return "<" + fixed6(alarmLow) + " ";
}

std::function<void(const std::string& codes, const std::string& message)> linkJournal(
    CLogbook& logbook, platform::Clock& clock)
{
    // Holds references, so logbook and clock must outlive the returned function; the stamp is the
    // time of the call.
    return [&logbook, &clock](const std::string& codes, const std::string& message) {
        logbook.entry(entryStamp(clock.now()) + ";" + codes, message);
    };
}

AlarmThread::AlarmThread(core::ChannelTable& table, platform::Clock& clock, CLogbook& logbook,
    std::function<void()> showJournal, core::AlarmBoard* board)
    : m_table(table)
    , m_clock(clock)
    , m_logbook(logbook)
    , m_showJournal(std::move(showJournal))
    , m_board(board)
{
}

void AlarmThread::begin()
{
    m_logbook.Start();
    m_logbook.entry(entryStamp(m_clock.now()), "пуск системы");
}

void AlarmThread::channelEntry(const std::string& marker, const std::string& code, const std::string& message)
{
    // The stamp already ends in ";", so an alarm reads ";;T1" and a return to normal, with its
    // marker, ";*;T1".
    m_logbook.entry(entryStamp(m_clock.now()) + marker + ";" + code, message);
}

void AlarmThread::pass()
{
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        core::ChannelRecord& r = m_table.at(i);
        if (r.measured == 0)
            continue;
        const double v = r.currentValue();
        // A channel with no value (the marker, or a NaN a controller sent) has
        // nothing to compare.
        if (core::isNoValue(v))
            continue;

        // Relaxed order is enough: this thread alone writes the state during a run, and no other
        // data is published through it.
        if (r.alarmState.load(std::memory_order_relaxed) != 0) {
            // Strict on both sides, the exact opposite of the alarm tests below: with limits 0 and
            // 100, a value of 100 stays in alarm and 99.9 ends it.
            if (r.alarmLow < v && v < r.alarmHigh) {
                channelEntry("*", r.code, "в норме");
                r.alarmState.store(0, std::memory_order_relaxed);
                if (m_board)
                    m_board->clear(i);
                m_logbook.WriteStatus();
            } else if (m_board && !m_board->channel(i).active) {
                // In alarm from the channel base: no entry, but the board shows it.
                if (v >= r.alarmHigh)
                    m_board->raise(i, core::kUpperLimit);
                if (v <= r.alarmLow)
                    m_board->raise(i, core::kLowerLimit);
            }
            continue;
        }
        if (v >= r.alarmHigh) {
            channelEntry("", r.code, upperAlarmMessage(r.alarmHigh));
            r.alarmState.store(1, std::memory_order_relaxed);
            if (m_board)
                m_board->raise(i, core::kUpperLimit);
            if (m_showJournal)
                m_showJournal();
            m_logbook.WriteStatus();
        }
        // Not an else: when the low limit lies above the high one, say 10 and 5, a value of 7
        // breaks both and writes two entries in one pass.
        if (v <= r.alarmLow) {
            channelEntry("", r.code, lowerAlarmMessage(r.alarmLow));
            r.alarmState.store(1, std::memory_order_relaxed);
            if (m_board)
                m_board->raise(i, core::kLowerLimit);
            if (m_showJournal)
                m_showJournal();
            m_logbook.WriteStatus();
        }
    }
}

void AlarmThread::run(std::stop_token stop)
{
    begin();
    core::ValueNews& news = m_table.news();
    for (;;) {
        // Read before the pass: a round that ends during it wakes the wait below.
        const std::uint64_t seen = news.count();
        pass();
        if (stop.stop_requested())
            return;
        if (!news.rounds()) {
            if (!m_clock.sleepFor(kPassInterval, stop))
                return;
            continue;
        }
        // The deadline covers a round that never completes: with a 200 ms period the wait lasts at
        // most about a second.
        news.wait(seen, std::chrono::steady_clock::now() + news.period() + kPassInterval, stop);
        if (stop.stop_requested())
            return;
    }
}

} // namespace journal
