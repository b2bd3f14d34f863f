/*
 * Reads the machine's time, sleeps until a time-out or a stop request, and converts between
 * calendar fields and milliseconds since 1970. The system clock takes one UTC reading and derives
 * the local time from it, so both name the same moment. The calendar conversions are plain
 * arithmetic without any time zone; the difference between a local time put through them and the
 * UTC value is therefore the offset.
 */
#include "platform/clock.h"

#include "platform/time_zone.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace platform {

int ZonedDateTime::utcOffset() const
{
    // Half a minute is added away from zero because the division cuts towards zero. Berlin in
    // summer with a held leap second gives 7199000 ms; with 30000 added that is 120 whole minutes,
    // so 7200 s.
    const std::int64_t diffMs = millisecondsFromCivil(local) - utcMs;
    // Offsets are whole minutes; the rounding takes up a leap second held in its minute.
    return static_cast<int>((diffMs >= 0 ? diffMs + 30000 : diffMs - 30000) / 60000 * 60);
}

ZonedDateTime Clock::zonedNow() const
{
    const LocalDateTime local = now();
    return {local, utcFromLocal(local)};
}

namespace {

LocalDateTime fromTm(const std::tm& tm, std::int64_t ms)
{
    LocalDateTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.dayOfWeek = tm.tm_wday;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second stays in its minute
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::int64_t systemMs()
{
    const auto wall = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

} // namespace

// Relies on the override of zonedNow() below: the base version calls now(), and the two would call
// each other without end.
LocalDateTime SystemClock::now() const { return zonedNow().local; }

ZonedDateTime SystemClock::zonedNow() const
{
    const std::int64_t ms = systemMs();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return {fromTm(tm, ms), ms};
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

bool SystemClock::sleepFor(std::chrono::milliseconds d, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies the variable: the wait ends at the time-out or, early,
    // when the stop is requested.
    cv.wait_for(lock, stop, d, [] { return false; });
    // The predicate is always false, so the result of the wait says nothing; the stop token itself
    // tells a time-out from a request.
    return !stop.stop_requested();
}

// Howard Hinnant's days-from-civil algorithm.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // The year is counted from March, which puts the leap day at its end.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4 and the day within it 135080: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

LocalDateTime civilFromMilliseconds(std::int64_t msSinceEpoch)
{
    std::int64_t days = msSinceEpoch / 86400000;
    std::int64_t msOfDay = msSinceEpoch % 86400000;
    // Division cuts towards zero, so moments before 1970 need a step back: -1 ms becomes day -1
    // with 86399999 ms, the last millisecond of 1969.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

    LocalDateTime t;
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    // 1970-01-01 was a Thursday.
    std::int64_t wd = (days + 4) % 7;
    if (wd < 0)
        wd += 7;
    t.dayOfWeek = static_cast<int>(wd);
    t.hour = static_cast<int>(msOfDay / 3600000);
    t.minute = static_cast<int>(msOfDay / 60000 % 60);
    t.second = static_cast<int>(msOfDay / 1000 % 60);
    t.millisecond = static_cast<int>(msOfDay % 1000);
    return t;
}

// The field dayOfWeek is not read, so a caller may leave it unset.
std::int64_t millisecondsFromCivil(const LocalDateTime& t)
{
    return daysFromCivil(t.year, t.month, t.day) * 86400000
        + static_cast<std::int64_t>(t.hour) * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
}

} // namespace platform
