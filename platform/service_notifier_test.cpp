/*
 * Checks ServiceNotifier against a real datagram socket and WatchdogBeat against made-up time
 * points, so the timing test needs no waiting. Sent messages queue in the bound socket, which lets
 * one thread send first and receive afterwards. The environment test changes variables of the
 * whole process and removes them before its last check.
 */
#include "platform/service_notifier.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::ServiceNotifier;
using platform::WatchdogBeat;

namespace {

// A datagram socket bound to a path in a fresh directory, as the service
// manager listens on.
class Listener {
public:
    Listener()
    {
        m_path = m_dir.file("notify");
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        // A path longer than sun_path would be cut here, and the socket would then be bound
        // elsewhere than path() says.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", m_path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Without a limit a lost message would block recv() for good; after 5 s it fails,
        // receive() returns an empty string and the comparison reports it.
        timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Listener()
    {
        ::close(m_fd);
    }
    const std::string& path() const { return m_path; }
    std::string receive()
    {
        char buf[256];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    // Members are destroyed after the destructor's body, so the socket is closed before its
    // directory object goes.
    const testing_support::ScratchDir m_dir;
    std::string m_path;
    int m_fd = -1;
};

} // namespace

TEST(ServiceNotifier, MessagesReachTheSocketNamedAndNothingIsSentWithoutOne)
{
    Listener manager;
    const ServiceNotifier n(manager.path(), 0us);
    EXPECT_TRUE(n.active());
    EXPECT_TRUE(n.send("READY=1"));
    EXPECT_TRUE(n.send("WATCHDOG=1"));
    EXPECT_EQ(manager.receive(), "READY=1");
    EXPECT_EQ(manager.receive(), "WATCHDOG=1");

    // No path, a path neither absolute nor abstract, and an absolute path where no socket exists:
    // each must give false.
    for (const char* unusable : {"", "relative/path", "/no/such/dir/notify"}) {
        const ServiceNotifier none(unusable, 10s);
        EXPECT_FALSE(none.send("READY=1")) << unusable;
    }
    // A negative interval is expected to come out as zero, which means no watchdog.
    EXPECT_EQ(ServiceNotifier("", -5us).watchdogInterval(), 0us);
}

TEST(ServiceNotifier, EnvironmentGivesSocketAndAWatchdogMeantForThisProcess)
{
    ::setenv("NOTIFY_SOCKET", "@station-test", 1);
    ::setenv("WATCHDOG_USEC", "20000000", 1);
    ::unsetenv("WATCHDOG_PID");
    // 20000000 microseconds are 20 s; with WATCHDOG_PID unset the interval is taken as it stands.
    EXPECT_EQ(ServiceNotifier::fromEnvironment().watchdogInterval(), 20s);
    EXPECT_TRUE(ServiceNotifier::fromEnvironment().active());
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_EQ(ServiceNotifier::fromEnvironment().watchdogInterval(), 20s);
    ::setenv("WATCHDOG_PID", "1", 1);
    // The interval is addressed to process 1, not to this one, so it must be dropped.
    EXPECT_EQ(ServiceNotifier::fromEnvironment().watchdogInterval(), 0us);
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        ::unsetenv(name);
    EXPECT_FALSE(ServiceNotifier::fromEnvironment().active());
}

TEST(WatchdogBeat, PingsAtHalfTheIntervalOnlyWhileTheHeartbeatMoves)
{
    const auto t0 = WatchdogBeat::Clock::time_point{} + 1h;
    WatchdogBeat beat(10s, t0);
    EXPECT_EQ(beat.nextLook(), t0 + 5s);
    const struct {
        std::chrono::seconds at;
        std::uint64_t heartbeat;
        bool working;
        bool ping;
    } steps[] = {
        {4s, 3, true, false},   // not yet due
        {5s, 3, true, true},    // moved from 0
        {10s, 3, true, false},  // stuck: no ping, so the manager restarts us
        {15s, 4, true, true},   // moving again
        {20s, 4, false, true},  // acquisition off is no hang
        {25s, 4, true, false},
    };
    // The steps share one beat, so their order matters: heartbeat 4 is new at 15 s, but the same 4
    // earns no ping at 25 s once work is on again.
    for (const auto& s : steps)
        EXPECT_EQ(beat.look(t0 + s.at, s.heartbeat, s.working), s.ping) << s.at.count() << " s";
    EXPECT_EQ(WatchdogBeat(0us, t0).nextLook(), WatchdogBeat::Clock::time_point::max());
}
