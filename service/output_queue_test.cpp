#include "service/output_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    std::string readAll()
    {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string all;
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    int fds[2] = {-1, -1};
};

TEST(OutputQueue, AReaderThatStallsNeverHoldsUpTheWriter)
{
    Pipe pipe;
    const std::string line(1000, 'x');
    const auto began = std::chrono::steady_clock::now();
    {
        service::OutputQueue out(pipe.fds[1], 16 * 1024);
        // Far more than the pipe and the queue hold together, nobody reading.
        for (int i = 0; i < 1000; ++i)
            out.put(line + "\n");
        EXPECT_TRUE(out.pending());
        EXPECT_GT(out.dropped(), 900u);
        EXPECT_FALSE(out.drain(100ms));

        // Once the reader reads, what was queued goes out whole, lines intact.
        const std::string first = pipe.readAll();
        EXPECT_TRUE(out.drain(1s));
        const std::string all = first + pipe.readAll();
        EXPECT_EQ(all.size() % (line.size() + 1), 0u);
        EXPECT_EQ(all.size() / (line.size() + 1), 1000 - out.dropped());
        out.put("last\n");
        EXPECT_EQ(pipe.readAll(), "last\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(::fcntl(pipe.fds[1], F_GETFL) & O_NONBLOCK, 0) << "the descriptor's mode given back";
}

// The writing thread's loop sleeps without a timer: text another thread
// queued behind a full descriptor must wake it, and text that went out at
// once must not.
TEST(OutputQueue, TextLeftWaitingRaisesItsSignal)
{
    Pipe pipe;
    service::OutputQueue out(pipe.fds[1], 1024 * 1024);
    auto raised = [&] {
        pollfd p{out.leftWaiting().fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    std::thread([&] { out.put("taken at once\n"); }).join();
    EXPECT_FALSE(raised());
    const std::string block(64 * 1024, 'x');
    std::thread([&] {
        for (int i = 0; i < 8; ++i)
            out.put(block);
    }).join();
    ASSERT_TRUE(out.pending());
    EXPECT_TRUE(raised());
    out.leftWaiting().clear();
    EXPECT_FALSE(raised());
}

TEST(OutputQueue, AReaderThatWentAwayCountsAsDrops)
{
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    service::OutputQueue out(pipe.fds[1]);
    out.put("one\n");
    out.putLines({"two", "three"});
    EXPECT_FALSE(out.pending());
    EXPECT_EQ(out.dropped(), 3u);
}

} // namespace
