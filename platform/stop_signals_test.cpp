/*
 * Raises real signals in the test process and watches the pipe through poll() and drain().
 * std::raise returns after the handler has run, so the checks need no waiting. Tests that set
 * signal actions of their own keep StopSignals in an inner block, so that its destructor has run
 * before they look at what came back, and restore the saved actions last.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

namespace {

bool readable(int fd)
{
    // A timeout of 0 makes poll() report the present state without waiting.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Serves as a recognisable address: comparing sa_handler with it shows whether the earlier handler
// is in place.
void elsewhere(int) {}

} // namespace

TEST(StopSignals, EachStopSignalMakesThePipeReadableUntilDrained)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        platform::StopSignals stop;
        ASSERT_EQ(stop.error(), "");
        EXPECT_FALSE(readable(stop.fd()));
        std::raise(sig);
        // Two raises leave two bytes, and one drain() must take both: the second drain() below
        // finds nothing.
        std::raise(sig);
        EXPECT_TRUE(readable(stop.fd())) << sig;
        EXPECT_TRUE(stop.drain());
        EXPECT_FALSE(readable(stop.fd()));
        EXPECT_FALSE(stop.drain());
    }
}

TEST(StopSignals, HandlersBeforeComeBackAndAnIgnoredInterruptStaysIgnored)
{
    struct sigaction ignore {}, other {}, oldInt {}, oldTerm {};
    ignore.sa_handler = SIG_IGN;
    other.sa_handler = elsewhere;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGTERM, &other, &oldTerm);
    {
        platform::StopSignals stop;
        // SIGINT is still ignored here, so no byte is written.
        std::raise(SIGINT);
        EXPECT_FALSE(stop.drain());
        std::raise(SIGTERM);
        EXPECT_TRUE(stop.drain());
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &elsewhere);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
}

TEST(StopSignals, AnIgnoredInterruptIsCaughtWhenAskedAndIgnoredAgainAfter)
{
    struct sigaction ignore {}, oldInt {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    {
        // Same starting point as in the test before, but Caught replaces even an ignored SIGINT
        // while the object lives.
        platform::StopSignals stop(platform::IgnoredInterrupt::Caught);
        ASSERT_EQ(stop.error(), "");
        std::raise(SIGINT);
        EXPECT_TRUE(stop.drain());
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGINT, &oldInt, nullptr);
}

TEST(StopSignals, AHangUpStopsOnlyWhenAskedAndItsHandlerComesBack)
{
    struct sigaction other {}, oldHup {}, now {};
    other.sa_handler = elsewhere;
    sigaction(SIGHUP, &other, &oldHup);
    {
        platform::StopSignals stop(platform::IgnoredInterrupt::Caught);
        // The action is only read, because the default HangUp::Ends must leave SIGHUP untouched.
        sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &elsewhere) << "SIGHUP taken without being asked for";
    }
    {
        platform::StopSignals stop(platform::IgnoredInterrupt::Caught, platform::HangUp::Stops);
        ASSERT_EQ(stop.error(), "");
        std::raise(SIGHUP);
        EXPECT_TRUE(stop.drain());
        EXPECT_FALSE(stop.drain());
    }
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &elsewhere);
    sigaction(SIGHUP, &oldHup, nullptr);
}
