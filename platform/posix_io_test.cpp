/*
 * Runs the whole transfers and UniqueFd against real pipes and a temporary file. Where
 * interruptions matter, one thread blocks in a transfer while the main thread sends it SIGUSR1, so
 * that EINTR and short counts really occur. The handler and its counter belong to the whole
 * process, so a test installs Interruptions before its first signal and joins its thread before
 * that object goes.
 */
#include "platform/posix_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Goes up in the signalled thread and is read in the main one. It is never reset, so hit() counts
// on from the value it finds.
std::atomic<int> g_interruptions{0};

// Only an atomic addition, since very little may be done inside a signal handler. Relaxed order is
// enough because no other data depends on the count.
void countInterruption(int)
{
    g_interruptions.fetch_add(1, std::memory_order_relaxed);
}

// SIGUSR1 without SA_RESTART: a blocking read or write it lands in returns
// EINTR, or a short count when some bytes had moved.
class Interruptions {
public:
    Interruptions()
    {
        // The empty braces zero sa_flags, and that is what leaves SA_RESTART out.
        struct sigaction sa {};
        sa.sa_handler = countInterruption;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &m_old);
    }
    // Restores the former action. If that was the default one, a later SIGUSR1 would end the
    // process, so signalling must be over by now.
    ~Interruptions() { sigaction(SIGUSR1, &m_old, nullptr); }

    // Signals the thread until it was hit `times` more times or it finished.
    static void hit(pthread_t thread, int times, const std::atomic<bool>& finished)
    {
        // Counts signals handled, not sent, because a signal sent while the same one is pending is
        // merged with it. With 5 handled so far and times 5, the loop runs until 10.
        const int until = g_interruptions.load() + times;
        while (g_interruptions.load() < until && !finished) {
            pthread_kill(thread, SIGUSR1);
            // Gives the thread time to get back into its blocking call before the next signal.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    struct sigaction m_old {};
};

// Owns both ends separately, so a test can close one of them to bring about an end of file or a
// broken pipe.
struct Pipe {
    Pipe()
    {
        int fds[2];
        // The fatal assertions of GoogleTest cannot be used in a constructor, hence the abort.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    platform::UniqueFd read;
    platform::UniqueFd write;
};

} // namespace

TEST(PosixIo, ReadAllWaitsThroughInterruptionsForEveryByte)
{
    const Interruptions interruptions;
    Pipe p;
    char got[10] = {};
    platform::IoResult r;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        r = platform::readAll(p.read.get(), got, sizeof got);
        done = true;
    });
    // Blocked with nothing in the pipe, then with part of it.
    Interruptions::hit(reader.native_handle(), 5, done);
    // Four of the ten bytes: the read comes back short, and readAll must go on at offset 4 for the
    // other six.
    EXPECT_EQ(platform::writeAll(p.write.get(), "0123", 4).error, 0);
    Interruptions::hit(reader.native_handle(), 5, done);
    EXPECT_FALSE(done);
    EXPECT_EQ(platform::writeAll(p.write.get(), "456789", 6).error, 0);
    // r and got are written by the reader without a lock, so they are looked at only after the
    // join.
    reader.join();
    EXPECT_EQ(r.done, 10u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(got, sizeof got), "0123456789");
}

TEST(PosixIo, WriteAllGoesOnAfterShortWrites)
{
    const Interruptions interruptions;
    Pipe p;
    // Far more than a pipe holds, so the writer blocks and a signal cuts its
    // write short time and again.
    std::string bytes(4u << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4093 shifts the pattern, so bytes 0 and 256 are
    // both 0 but byte 4096 is 1. Lost or repeated blocks are thus likely to show.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4093);
    platform::IoResult w;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        w = platform::writeAll(p.write.get(), bytes.data(), bytes.size());
        written = true;
        p.write.reset(); // the reader meets the end of the pipe
    });
    std::string got;
    char buf[1000];
    for (int round = 0;; ++round) {
        // At most 16000 bytes are read between two signals, a small part of the 4 MiB.
        if (round % 16 == 0 && !written)
            pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t n = ::read(p.read.get(), buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    writer.join();
    EXPECT_EQ(w.done, bytes.size());
    EXPECT_EQ(w.error, 0);
    EXPECT_GT(g_interruptions.load(), 0);
    // Not EXPECT_EQ, which would print megabytes on a mismatch.
    EXPECT_TRUE(got == bytes);
}

TEST(PosixIo, EndOfFileAndErrorsAreToldApart)
{
    // By default SIGPIPE would end the process at the write to a pipe without a reader, before
    // EPIPE could be seen.
    std::signal(SIGPIPE, SIG_IGN);
    {
        Pipe p;
        ASSERT_EQ(platform::writeAll(p.write.get(), "abc", 3).done, 3u);
        // Without this readAll would wait for the five bytes still missing from the buffer.
        p.write.reset();
        char buf[8];
        const platform::IoResult r = platform::readAll(p.read.get(), buf, sizeof buf);
        EXPECT_EQ(r.done, 3u);
        EXPECT_EQ(r.error, 0);
    }
    {
        Pipe p;
        p.read.reset();
        const platform::IoResult w = platform::writeAll(p.write.get(), "abc", 3);
        EXPECT_EQ(w.done, 0u);
        EXPECT_EQ(w.error, EPIPE);
    }
    char buf[4];
    const platform::IoResult bad = platform::readAll(-1, buf, sizeof buf);
    EXPECT_EQ(bad.error, EBADF);
}

TEST(PosixIo, TransfersAtAnOffsetLeaveTheRestOfTheFile)
{
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
    // X's.
    char name[] = "/tmp/posix-io-XXXXXX";
    platform::UniqueFd fd(::mkstemp(name));
    ASSERT_TRUE(fd.valid());
    ::unlink(name);
    ASSERT_EQ(platform::writeAll(fd.get(), "..........", 10).error, 0);
    ASSERT_EQ(platform::writeAllAt(fd.get(), 3, "abc", 3).error, 0);
    char got[12] = {};
    // The file now holds "...abc....", 10 bytes; from offset 1 only 9 are left of the 12 asked
    // for.
    const platform::IoResult r = platform::readAllAt(fd.get(), 1, got, sizeof got);
    EXPECT_EQ(r.done, 9u); // the file ends first
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(got, r.done), "..abc....");
}

TEST(PosixIo, UniqueFdClosesOnceWhereItEnds)
{
    Pipe p;
    // The bare number is kept to ask the kernel about the descriptor after its owner has gone.
    const int fd = p.read.get();
    platform::UniqueFd moved = std::move(p.read);
    EXPECT_FALSE(p.read.valid());
    // Still open after the move, and with the close-on-exec flag that Pipe asked for.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    {
        const platform::UniqueFd last = std::move(moved);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(p.write.close(), 0);
    EXPECT_FALSE(p.write.valid());
}
