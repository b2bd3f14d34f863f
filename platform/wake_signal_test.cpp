// A wake-up as the waiting thread sees it: a descriptor that poll()
// finds readable once raised, whichever thread raised it, until cleared.
#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

namespace {

bool readable(const platform::WakeSignal& wake)
{
    pollfd fd{wake.fd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

} // namespace

TEST(WakeSignal, RaisesFromAnyThreadAreSeenUntilCleared)
{
    const platform::WakeSignal wake;
    ASSERT_GE(wake.fd(), 0);
    EXPECT_FALSE(readable(wake));
    std::thread([&] {
        wake.raise();
        wake.raise();
    }).join();
    EXPECT_TRUE(readable(wake));
    // Two raises before the waiter looked are one wake-up.
    wake.clear();
    EXPECT_FALSE(readable(wake));
    wake.raise();
    EXPECT_TRUE(readable(wake));
}
