// Local time and sleeps, behind an interface so that every worker loop can be
// driven through any moment of a day by a fake clock in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace platform {

// A local calendar moment with milliseconds. dayOfWeek: 0 Sunday … 6 Saturday.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int dayOfWeek = 4;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    int secondsOfDay() const { return hour * 3600 + minute * 60 + second; }
    bool sameDate(const LocalDateTime& o) const
    {
        return year == o.year && month == o.month && day == o.day;
    }
    bool operator==(const LocalDateTime&) const = default;
};

// A moment as both the local time and UTC (milliseconds since the epoch)
// name it, read together: around a change of the offset the local time alone
// does not say which moment it was.
struct ZonedDateTime {
    LocalDateTime local;
    std::int64_t utcMs = 0;

    // Seconds east of UTC in force at the moment (Berlin in summer +7200).
    int utcOffset() const;
    std::int64_t utcSeconds() const { return utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000; }
};

class Clock {
public:
    virtual ~Clock() = default;

    // The local date and time now.
    virtual LocalDateTime now() const = 0;

    // The moment now in local time and UTC. By default the local time
    // converted with the time zone (the later reading of a repeated hour);
    // a clock that knows the moment itself says it.
    virtual ZonedDateTime zonedNow() const;

    // A monotonic reading, for deadlines and measured intervals.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

    // Sleeps for d, waking early when stop is requested.
    // Returns false when it woke because of the stop request.
    virtual bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) = 0;

    bool sleepFor(std::chrono::milliseconds d) { return sleepFor(d, std::stop_token{}); }
};

// The machine's clock: local time from the C library, sleeps on a steady clock.
class SystemClock final : public Clock {
public:
    LocalDateTime now() const override;
    ZonedDateTime zonedNow() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    using Clock::sleepFor;
    bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(int year, int month, int day);
LocalDateTime civilFromMilliseconds(std::int64_t msSinceEpoch);
std::int64_t millisecondsFromCivil(const LocalDateTime& t);

} // namespace platform
