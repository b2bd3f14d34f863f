/*
 * Holds a wall time and a monotonic time as atomic counters that move only when told to, or shifts
 * the system clock by a fixed amount. One flag decides whether the wall counter means local time
 * or UTC, and each reading or setting converts accordingly.
 */
#include "platform/fake_clock.h"

#include "platform/time_zone.h"

namespace platform {

FakeClock::FakeClock(const LocalDateTime& start)
    : m_wallMs(millisecondsFromCivil(start))
{
}

LocalDateTime FakeClock::now() const
{
    const std::int64_t ms = m_wallMs.load();
    return m_utc.load() ? localFromUtc(ms) : civilFromMilliseconds(ms);
}

ZonedDateTime FakeClock::zonedNow() const
{
    const std::int64_t ms = m_wallMs.load();
    if (m_utc.load())
        return {localFromUtc(ms), ms};
    const LocalDateTime local = civilFromMilliseconds(ms);
    return {local, utcFromLocal(local)};
}

std::chrono::steady_clock::time_point FakeClock::monotonicNow() const
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_monoMs.load()));
}

bool FakeClock::sleepFor(std::chrono::milliseconds d, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    // A refused sleep returns above, so it neither counts as slept nor moves the time.
    m_slept += d.count();
    advance(d);
    return true;
}

void FakeClock::set(const LocalDateTime& t)
{
    // Stores the form the flag asks for; after setUtc() the clock stays on UTC.
    m_wallMs = m_utc.load() ? utcFromLocal(t) : millisecondsFromCivil(t);
}

void FakeClock::setUtc(std::int64_t utcMs)
{
    m_utc = true;
    m_wallMs = utcMs;
}

void FakeClock::set(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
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
    // Both counters move together here, while set() and setUtc() leave the monotonic one alone, so
    // intervals measured with it are not upset by a jump of the date.
    m_wallMs += d.count();
    m_monoMs += d.count();
}

// The shift is fixed once; later readings add it to the system's UTC.
ShiftedClock::ShiftedClock(std::int64_t utcMs)
    : m_shiftMs(utcMs - m_system.zonedNow().utcMs)
{
}

LocalDateTime ShiftedClock::now() const { return zonedNow().local; }

ZonedDateTime ShiftedClock::zonedNow() const
{
    const std::int64_t ms = m_system.zonedNow().utcMs + m_shiftMs;
    return {localFromUtc(ms), ms};
}

std::chrono::steady_clock::time_point ShiftedClock::monotonicNow() const { return m_system.monotonicNow(); }

bool ShiftedClock::sleepFor(std::chrono::milliseconds d, std::stop_token stop) { return m_system.sleepFor(d, stop); }

} // namespace platform
