/*
 * Checks how stored port names become device paths and how the POSIX serial port behaves on a real
 * terminal line, using a pseudo-terminal instead of hardware. In the fixture's tests the port
 * opens the slave end by its path, while the test plays the remote device on the master end. The
 * fixture keeps its own slave descriptor open throughout, which lets a test inspect the line's
 * settings and keeps the line alive when a port closes it.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

TEST(SerialDevicePath, MapsStoredPortNames)
{
    // The expected mapping takes one off the number, so COM3 is ttyS2, and covers upper-case COM1
    // to COM256 without a leading zero. Another plain name just gets /dev/ in front, an absolute
    // path is kept, and an empty name or a relative one with a slash gives an empty path.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM3", "/dev/ttyS2"},
        {"COM256", "/dev/ttyS255"},
        {"COM257", "/dev/COM257"},
        {"COM0", "/dev/COM0"},
        {"COM01", "/dev/COM01"},
        {"com1", "/dev/com1"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"", ""},
        {"../etc/passwd", ""},
        {"serial/by-id/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::serialDevicePath(c.name), c.path) << c.name;
}

class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion here keeps the test body from running with descriptors of -1.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        path = ttyname(slave);
    }
    void TearDown() override
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

TEST_F(PtyFixture, OpensRawAtTheSpeedAndMovesBytesBothWays)
{
    platform::PosixSerialPort port;
    std::string error;
    ASSERT_TRUE(port.open(path, 4800, &error)) << error;

    // Line settings belong to the terminal, not to a descriptor, so the fixture's slave shows what
    // open() set through its own descriptor.
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    // With both at zero a read returns at once with whatever is there, so the waiting in read()
    // has to come from the port's own deadline.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    // 0x0A and 0x0D must pass untranslated in both directions.
    const std::uint8_t out[] = {0x01, 0x0A, 0x0D, 0x11, 0x13, 0x00};
    // 0x11 and 0x13 are XON and XOFF, which software flow control would swallow, and the final
    // zero byte shows that the data is not handled as a C string.
    ASSERT_TRUE(port.write(out));
    std::uint8_t seen[sizeof out] = {};
    ASSERT_EQ(::read(master, seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(0, std::memcmp(seen, out, sizeof out));

    ASSERT_EQ(::write(master, out, sizeof out), static_cast<ssize_t>(sizeof out));
    std::uint8_t in[sizeof out] = {};
    EXPECT_EQ(port.read(in, 200ms), sizeof in);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof out));
}

TEST_F(PtyFixture, ReadEndsAtItsDeadlineWithWhatCame)
{
    platform::PosixSerialPort port;
    ASSERT_TRUE(port.open(path, 9600));
    const std::uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(::write(master, three, 3), 3);
    std::uint8_t buf[8] = {};
    const auto t0 = std::chrono::steady_clock::now();
    // Eight bytes are asked for and three are there, so read() has to wait out the whole 50 ms for
    // the rest and then return 3.
    EXPECT_EQ(port.read(buf, 50ms), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST_F(PtyFixture, PurgeDropsWaitingInput)
{
    platform::PosixSerialPort port;
    ASSERT_TRUE(port.open(path, 9600));
    const std::uint8_t stale[] = {9, 9, 9};
    ASSERT_EQ(::write(master, stale, 3), 3);
    // Gives the bytes time to reach the slave's input queue; any that arrived after the purge
    // would be read below and fail the test.
    std::this_thread::sleep_for(20ms);
    port.purge();
    std::uint8_t buf[3] = {};
    EXPECT_EQ(port.read(buf, 20ms), 0u);
}

TEST_F(PtyFixture, HeldExclusivelyUntilClosed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user may open a line held exclusively";
    platform::PosixSerialPort first;
    platform::PosixSerialPort second;
    ASSERT_TRUE(first.open(path, 9600));
    EXPECT_FALSE(second.open(path, 9600));
    // The fixture's slave descriptor still holds the terminal open here, so the second open
    // succeeds only if close() itself gives up the exclusive hold.
    first.close();
    EXPECT_TRUE(second.open(path, 9600));
}

TEST(SerialPort, RefusesWhatIsNotATerminal)
{
    char name[] = "/tmp/serial_port_test_XXXXXX";
    // An ordinary file opens without trouble, so the refusal has to come from the check for a
    // terminal. mkstemp writes the final name into the array, which is why it is not a const
    // string.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    platform::PosixSerialPort port;
    std::string error;
    EXPECT_FALSE(port.open(name, 9600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(port.isOpen());
    std::remove(name);
    EXPECT_FALSE(port.open("", 9600));
    EXPECT_FALSE(port.open("/nonexistent/tty", 9600));
}

} // namespace
