/*
 * Sends short status datagrams to the service manager's socket and decides when a watchdog ping is
 * due. Unusable settings are reduced at construction to an empty path or a zero interval, so later
 * calls need to test just those. The beat knows nothing of the socket: look() answers whether to
 * ping, and sending is left to its caller.
 */
#include "platform/service_notifier.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

ServiceNotifier ServiceNotifier::fromEnvironment()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    std::chrono::microseconds interval{0};
    if (const char* usec = std::getenv("WATCHDOG_USEC")) {
        // The watchdog is meant for one process only when WATCHDOG_PID names it.
        const char* pid = std::getenv("WATCHDOG_PID");
        // An unset WATCHDOG_PID counts as meant for this process; a different pid leaves the
        // interval at zero, which means no watchdog.
        if (pid == nullptr || std::strtoll(pid, nullptr, 10) == ::getpid())
            interval = std::chrono::microseconds(std::strtoll(usec, nullptr, 10));
    }
    return ServiceNotifier(socket ? socket : "", interval);
}

ServiceNotifier::ServiceNotifier(std::string socketPath, std::chrono::microseconds watchdogInterval)
    : m_socketPath(std::move(socketPath))
    , m_watchdogInterval(watchdogInterval.count() > 0 ? watchdogInterval : std::chrono::microseconds(0))
{
    // Only a path or an abstract name is a socket the manager listens on.
    if (!m_socketPath.empty() && m_socketPath[0] != '/' && m_socketPath[0] != '@')
        m_socketPath.clear();
    // A name has to leave room for the terminating zero, which the zeroed address in send()
    // supplies. Cutting a longer one short would address another socket.
    if (m_socketPath.size() >= sizeof(sockaddr_un::sun_path))
        m_socketPath.clear();
}

bool ServiceNotifier::send(std::string_view message) const
{
    if (!active())
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socketPath.data(), m_socketPath.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // The length of an abstract name is part of the name, so no trailing zero is counted; a path
    // includes it. With sun_path at offset 2, "@ab" gives 5 and "/ab" gives 6. The stored path is
    // tested because the '@' in the address is already overwritten.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_socketPath.size()
                                                    + (m_socketPath[0] == '@' ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(message.size());
}

// m_nextLook is computed from m_period, so m_period has to stay declared before it.
WatchdogBeat::WatchdogBeat(std::chrono::microseconds interval, Clock::time_point now)
    : m_period(interval / 2)
    , m_nextLook(interval.count() > 0 ? now + m_period : Clock::time_point::max())
{
}

bool WatchdogBeat::look(Clock::time_point now, std::uint64_t heartbeat, bool working)
{
    if (now < m_nextLook)
        return false;
    // Counted from the actual time of the look, so a late call shifts the schedule and brings no
    // burst of catch-up looks.
    m_nextLook = now + m_period;
    const bool moved = heartbeat != m_lastHeartbeat;
    m_lastHeartbeat = heartbeat;
    return moved || !working;
}

} // namespace platform
