// A settable clock for tests: time stands still until set or advanced, and a
// sleep advances it at once instead of waiting.
#pragma once

#include "platform/clock.h"

#include <atomic>

namespace platform {

class FakeClock final : public Clock {
public:
    explicit FakeClock(const LocalDateTime& start = {});

    LocalDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    // Advances the time by d and returns at once (false when stop is requested).
    using Clock::sleepFor;
    bool sleepFor(std::chrono::milliseconds d, std::stop_token stop) override;

    void set(const LocalDateTime& t);
    void set(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
    void advance(std::chrono::milliseconds d);

    // Total time slept through sleepFor since construction.
    std::chrono::milliseconds slept() const { return std::chrono::milliseconds(m_slept.load()); }

private:
    std::atomic<std::int64_t> m_wallMs;
    std::atomic<std::int64_t> m_monoMs{0};
    std::atomic<std::int64_t> m_slept{0};
};

} // namespace platform
