// Clocks for tests. FakeClock: time stands still until set or advanced, and a
// sleep advances it at once instead of waiting. ShiftedClock: the machine's
// clock moved to another moment, running and sleeping in real time.
#pragma once

#include "platform/clock.h"

#include <atomic>

namespace platform {

class FakeClock final : public Clock {
public:
    explicit FakeClock(const LocalDateTime& start = {});

    // Until setUtc() the clock holds a local time, and UTC is that time
    // converted with the time zone. After setUtc() it holds a UTC moment and
    // the local time follows the time zone, so that advancing it through a
    // change of the offset moves the local time by the change as well.
    LocalDateTime now() const override;
    ZonedDateTime zonedNow() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    // Advances the time by d and returns at once (false when stop is requested).
    using Clock::sleepFor;
    bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override;

    void set(const LocalDateTime& t);
    void set(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
    void advance(std::chrono::milliseconds d);
    void setUtc(std::int64_t utcMs);

    // Total time slept through sleepFor since construction.
    std::chrono::milliseconds slept() const { return std::chrono::milliseconds(m_slept.load()); }

private:
    std::atomic<std::int64_t> m_wallMs; // local ms since 1970, or UTC once m_utc
    std::atomic<bool> m_utc{false};
    std::atomic<std::int64_t> m_monoMs{0};
    std::atomic<std::int64_t> m_slept{0};
};

class ShiftedClock final : public Clock {
public:
    // From now on the clock reads utcMs and runs on from there; the local
    // time follows the time zone.
    explicit ShiftedClock(std::int64_t utcMs);

    LocalDateTime now() const override;
    ZonedDateTime zonedNow() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    using Clock::sleepFor;
    bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override;

private:
    SystemClock m_system;
    std::int64_t m_shiftMs;
};

} // namespace platform
