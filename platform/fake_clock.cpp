/*
 * Keeps wall time and monotonic time as two separate millisecond counters. Setting the clock moves
 * only the wall time, as a correction of the system clock would, while advancing or sleeping moves
 * both.
 */
#include "platform/fake_clock.h"

namespace platform {

FakeClock::FakeClock(const LocalDateTime& start)
    : m_wallMs(millisecondsFromCivil(start))
{
}

LocalDateTime FakeClock::now() const
{
    return civilFromMilliseconds(m_wallMs.load());
}

std::chrono::steady_clock::time_point FakeClock::monotonicNow() const
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_monoMs.load()));
}

bool FakeClock::sleepFor(std::chrono::milliseconds d, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    // Counted here and not in advance, so slept() excludes time that a test moved by hand.
    m_slept += d.count();
    advance(d);
    return true;
}

void FakeClock::set(const LocalDateTime& t)
{
    m_wallMs = millisecondsFromCivil(t);
}

void FakeClock::set(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // dayOfWeek keeps its default, which does no harm: now() works it out again from the
    // milliseconds.
    LocalDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    set(t);
}

void FakeClock::advance(std::chrono::milliseconds d)
{
    m_wallMs += d.count();
    m_monoMs += d.count();
}

} // namespace platform
