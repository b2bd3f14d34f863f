// Tells the service manager how the service is doing, through the datagram
// socket it names in NOTIFY_SOCKET ("READY=1", "WATCHDOG=1", "STOPPING=1").
// Run any other way, nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class ServiceNotifier {
public:
    // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID.
    static ServiceNotifier fromEnvironment();
    // socketPath starting with '@' names an abstract socket; an empty one sends nothing.
    ServiceNotifier(std::string socketPath, std::chrono::microseconds watchdogInterval);

    bool active() const { return !m_socketPath.empty(); }
    // Zero when no watchdog was asked for.
    std::chrono::microseconds watchdogInterval() const { return m_watchdogInterval; }
    // Returns false when the message could not be sent.
    bool send(std::string_view message) const;

private:
    std::string m_socketPath;
    std::chrono::microseconds m_watchdogInterval{0};
};

// When a watchdog ping is due: at half the interval, and only when the
// heartbeat counter of the work it watches has moved since the last look
// (from 0 at the start), or
// the work is not meant to run (acquisition switched off is no hang).
class WatchdogBeat {
public:
    using Clock = std::chrono::steady_clock;

    WatchdogBeat(std::chrono::microseconds interval, Clock::time_point now);

    // The next time to look; Clock::time_point::max() without a watchdog.
    Clock::time_point nextLook() const { return m_nextLook; }
    // True when WATCHDOG=1 is to go out now.
    bool look(Clock::time_point now, std::uint64_t heartbeat, bool working);

private:
    std::chrono::microseconds m_period;
    Clock::time_point m_nextLook;
    std::uint64_t m_lastHeartbeat = 0;
};

} // namespace platform
