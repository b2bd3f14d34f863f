// Fresh values in the channel table, for a thread that acts on them (the
// alarm thread), so that it sleeps until there is something new instead of
// looking on a timer.
//
// Modbus polling runs in cycles, one poller thread per transport (the serial
// line, the TCP connection), each once a poll period. A round ends when every
// poller of the run has ended a cycle since the last round: then every value
// in the table is fresh, and the waiters are woken once for all of them. A
// set-point handed over is news as well. The signal generator stores a value
// every 100 ms and begins no rounds: there the waiters keep their own pace.
//
// Threading contract. begin() is called by a run's polling thread before its
// pollers start, cycleEnded() by each poller thread, changed() and wait() by
// any thread. One mutex guards it all and is held for a few instructions; the
// waiters are woken after it is released, so that a waiter woken on the same
// core as the poller finds it free.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace core {

class ValueNews {
public:
    // The pollers of a run, numbered from 0, each ending a cycle every period;
    // none: no rounds (the signal generator).
    void begin(int pollers, std::chrono::milliseconds period);
    // Poller ended a cycle: its values are in the table.
    void cycleEnded(int poller);
    // A value changed outside the pollers' cycles (a set-point handed over).
    void changed();

    // Rounds ended and changes told since the program started.
    std::uint64_t count() const;
    // Modbus polling runs: waiters may sleep until the next round.
    bool rounds() const;
    std::chrono::milliseconds period() const;

    // Sleeps until the count passes seen, deadline comes or stop is requested;
    // true when the count passed seen.
    bool wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop);

    static constexpr int kMaxPollers = 32;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_news;
    int m_pollers = 0;
    std::chrono::milliseconds m_period{0};
    std::uint32_t m_ended = 0; // a bit for each poller that ended a cycle in this round
    std::uint64_t m_count = 0;
};

} // namespace core
