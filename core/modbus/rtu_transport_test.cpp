/*
 * Tests the Modbus RTU link from the bytes of a frame up to recovery after a hang-up. The fixture
 * joins a real serial port to a simulated slave and runs on the system clock, so replies, delays
 * and timeouts happen in real time; results are read from the return value, the counters and the
 * recorded notices. The hang-up test puts a scripted port and a fake clock in their place, so that
 * the reopen interval is stepped through to the millisecond without waiting for it.
 */
#include "core/modbus/rtu_transport.h"
#include "core/link_wording.h"
#include "core/recording_notices.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>

#include <utility>

#include <functional>
#include <thread>

using namespace std::chrono_literals;
using core::ModbusFrame;
using core::testing::RecordingNotices;
using core::testing::SimulatedSlave;

namespace {

// Looks every 5 ms for at most 10 s.
bool eventually(const std::function<bool()>& condition)
{
    // The end is fixed once and the condition is looked at before the first sleep, so one that
    // already holds returns at once. The time is checked after a failed look, so the wait may run
    // slightly past 10 s.
    for (const auto end = std::chrono::steady_clock::now() + 10s; !condition();) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// CRCs computed apart from the code under test (the third frame is the
// classic example of a function 06 request and its CRC 9A 9B).
struct RequestCase {
    std::uint8_t slave;
    std::uint16_t reg;
    std::uint16_t value;
    ModbusFrame bytes;
};

// The value travels high byte first: 123 is 00 7B, and -1 cast to 16 bits is 65535, sent as FF FF.
// The CRC ends the frame.
const RequestCase kRequests[] = {
    {1, 0x1000, 123, {0x01, 0x06, 0x10, 0x00, 0x00, 0x7B, 0xCD, 0x29}},
    {1, 0x1000, static_cast<std::uint16_t>(-1), {0x01, 0x06, 0x10, 0x00, 0xFF, 0xFF, 0x8C, 0xBA}},
    {0x11, 0x0001, 3, {0x11, 0x06, 0x00, 0x01, 0x00, 0x03, 0x9A, 0x9B}},
};

TEST(ModbusFrame, RequestBytesAndCrcMatchKnownFrames)
{
    for (const auto& c : kRequests) {
        EXPECT_EQ(core::writeRegisterRequest(c.slave, c.reg, c.value), c.bytes);
        // Running the CRC over a frame together with its own CRC, low byte first, leaves 0, so
        // this checks the byte order as well as the value.
        EXPECT_EQ(core::modbusCrc(c.bytes), 0) << "a frame with its CRC checks to 0";
    }
}

// Joins a link to a simulated slave. The link is declared last and so destroyed first: it keeps a
// reference to the clock and a pointer to the counters, which must outlive it.
class ModbusLinkTest : public ::testing::Test {
protected:
    bool openLink(std::string_view name, long long speed)
    {
        return link.open(name, speed, core::linkEventNotices(notices));
    }

    SimulatedSlave slave;
    platform::SystemClock clock;
    RecordingNotices notices;
    core::ModbusCounters counters;
    core::ModbusLink link{platform::makePosixSerialPort(), clock, &counters};
};

TEST_F(ModbusLinkTest, RequestGoesOnTheWireAsBuilt)
{
    ASSERT_TRUE(openLink(slave.devicePath(), 9600));
    for (const auto& c : kRequests)
        EXPECT_TRUE(link.writeRegister(c.slave, c.reg, c.value));
    ASSERT_TRUE(slave.waitForRequests(std::size(kRequests), 1s));
    const auto got = slave.requests();
    for (std::size_t i = 0; i < std::size(kRequests); ++i)
        EXPECT_EQ(got[i], kRequests[i].bytes);
    EXPECT_TRUE(notices.notices().empty());
}

TEST_F(ModbusLinkTest, OnlyATimelyEchoWithRightCrcSucceeds)
{
    struct Case {
        const char* what;
        SimulatedSlave::Reply reply;
        std::chrono::milliseconds delay;
        bool ok;
        std::atomic<std::uint64_t> core::ModbusCounters::*counter;
    };
    using R = SimulatedSlave::Reply;
    // A short reply ends as noReply and not as a CRC failure, since its eight bytes are never
    // complete within the window.
    const Case cases[] = {
        {"echo at once", R::Echo, 0ms, true, &core::ModbusCounters::successes},
        // Well inside and well past the 50 ms window, so that a loaded machine
        // that wakes the slave or the link late does not move a case across it.
        {"echo after 5 ms", R::Echo, 5ms, true, &core::ModbusCounters::successes},
        {"echo after 300 ms", R::Echo, 300ms, false, &core::ModbusCounters::noReply},
        {"wrong CRC", R::WrongCrc, 0ms, false, &core::ModbusCounters::crcFailures},
        {"short reply", R::Short, 0ms, false, &core::ModbusCounters::noReply},
        {"right CRC, not the echo", R::NotEcho, 0ms, false, &core::ModbusCounters::notEcho},
        {"silent slave", R::Silent, 0ms, false, &core::ModbusCounters::noReply},
    };
    ASSERT_TRUE(openLink(slave.devicePath(), 19200));
    // Raised before each write, so the first case sends 101 and no two requests are alike: a
    // leftover echo of an earlier case cannot pass for the echo of this one.
    std::uint16_t value = 100;
    for (const auto& c : cases) {
        slave.setReply(c.reply, c.delay);
        // noReply is shared by three cases, so the growth is compared and not the total.
        const auto before = (counters.*c.counter).load();
        EXPECT_EQ(link.writeRegister(1, 0x1000, ++value), c.ok) << c.what;
        EXPECT_EQ((counters.*c.counter).load(), before + 1) << c.what;
        // A late answer lands before the next case; its purge must drop it.
        if (c.delay > core::ModbusLink::kReplyWindow) {
            EXPECT_TRUE(eventually([&] { return slave.bytesWaiting() == 8; })) << c.what;
        }
    }
    EXPECT_EQ(counters.transactions.load(), std::size(cases));
}

TEST_F(ModbusLinkTest, LateReplyIsDiscardedByNextTransaction)
{
    ASSERT_TRUE(openLink(slave.devicePath(), 9600));
    // Well past the window, so that a loaded machine that wakes the link late
    // still sees nothing in time.
    slave.setReply(SimulatedSlave::Reply::Echo, 150ms);
    EXPECT_FALSE(link.writeRegister(1, 0x1000, 1));
    // The late echo of the first request now waits in the input queue.
    ASSERT_TRUE(eventually([&] { return slave.bytesWaiting() == 8; }));
    // Eight bytes sent and eight still waiting: the first write took none of them.
    EXPECT_EQ(slave.bytesSent(), 8u);

    slave.setReply(SimulatedSlave::Reply::Echo);
    // The value differs from the first request, so the waiting echo of value 1 could not be
    // accepted here; success shows that it was dropped before the request.
    EXPECT_TRUE(link.writeRegister(1, 0x1000, 2));
    EXPECT_EQ(link.lastReply(), core::writeRegisterRequest(1, 0x1000, 2));
}

TEST_F(ModbusLinkTest, RefusedOpeningShowsTheMessageAndEveryWriteFails)
{
    struct Case {
        std::string port;
        long long speed;
        std::string message;
    };
    // 1 and 4700 are refused as speeds; the last two entries fail on the port name. Messages are
    // compared whole, spaces included.
    const Case cases[] = {
        {slave.devicePath(), 1, "Ошибка!!!" + slave.devicePath() + " небыл открыт  на скорости 1"},
        {slave.devicePath(), 4700, "Ошибка!!!" + slave.devicePath() + " небыл открыт  на скорости 4700"},
        {"", 9600, "Ошибка!!! небыл открыт  на скорости 9600"},
        {"COM3", 9600, "Ошибка!!!COM3 небыл открыт  на скорости 9600"},
    };
    for (const auto& c : cases) {
        RecordingNotices seen;
        core::ModbusLink l(platform::makePosixSerialPort(), clock, &counters);
        if (l.open(c.port, c.speed, core::linkEventNotices(seen)) && c.port == "COM3")
            continue; // this machine really has a third serial port
        EXPECT_FALSE(l.isOpen());
        ASSERT_EQ(seen.notices().size(), 1u) << c.port << " " << c.speed;
        EXPECT_EQ(seen.notices()[0].text, c.message);
        EXPECT_FALSE(seen.notices()[0].blocking); // acquisition goes on while it is shown
        EXPECT_FALSE(l.writeRegister(1, 0x1000, 123));
    }
    EXPECT_TRUE(slave.requests().empty());
    // At least three and not four, because the COM3 case may have been skipped above; each other
    // case adds one write on a closed port.
    EXPECT_GE(counters.portNotOpen.load(), 3u);
}

TEST_F(ModbusLinkTest, EveryAcceptedSpeedOpens)
{
    for (const long long speed : {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}) {
        RecordingNotices seen;
        core::ModbusLink l(platform::makePosixSerialPort(), clock, &counters);
        EXPECT_TRUE(l.open(slave.devicePath(), speed, core::linkEventNotices(seen))) << speed;
        EXPECT_TRUE(seen.notices().empty()) << speed;
    }
}

// A port whose line hangs up on demand and that opens only when let; it
// echoes each request once.
class HangingPort final : public platform::SerialPort {
public:
    bool open(std::string_view, int, std::string*) override
    {
        // Counts attempts, refused ones included. The first succeeds and later ones follow
        // reopenAllowed; each attempt also clears the hang-up.
        ++opens;
        m_open = opens == 1 || reopenAllowed;
        m_hungUp = false;
        return m_open;
    }
    bool isOpen() const override { return m_open; }
    void purge() override {}
    bool write(std::span<const std::uint8_t> bytes) override
    {
        std::copy(bytes.begin(), bytes.end(), m_last.begin());
        m_replyDue = true;
        return true;
    }
    std::size_t read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override
    {
        // The flag is taken and cleared in one step, so one write yields one echo and the next
        // read returns 0, which the link sees as silence.
        if (!std::exchange(m_replyDue, false))
            return 0;
        std::copy(m_last.begin(), m_last.end(), buffer.begin());
        // The line goes down together with the delivered echo, so the link gets a valid reply and
        // finds the hang-up afterwards.
        m_hungUp = hangUpNext;
        hangUpNext = false;
        return m_last.size();
    }
    bool hungUp() const override { return m_hungUp; }
    void close() override { m_open = false; }

    int opens = 0;
    bool hangUpNext = false;
    bool reopenAllowed = false;

private:
    ModbusFrame m_last{};
    bool m_open = false;
    bool m_hungUp = false;
    bool m_replyDue = false;
};

TEST(ModbusLinkHangUp, ReopenIsTimedByTheInjectedClockAndReportedOnce)
{
    platform::FakeClock clock;
    core::testing::RecordingLinkEvents events;
    auto owned = std::make_unique<HangingPort>();
    HangingPort& port = *owned;
    core::ModbusCounters counters;
    core::ModbusLink link(std::move(owned), clock, &counters);
    ASSERT_TRUE(link.open("COM2", 9600, events.sink()));

    port.hangUpNext = true;
    EXPECT_TRUE(link.writeRegister(1, 0x1000, 7)) << "the echo came before the line went";
    EXPECT_TRUE(link.lost());
    EXPECT_TRUE(counters.portLost.load());
    // The time slept after the write counts towards the interval.
    clock.advance(core::ModbusLink::kReopenInterval - clock.slept() - std::chrono::milliseconds(1));
    link.maintain();
    EXPECT_EQ(port.opens, 1) << "not before the interval";
    clock.advance(std::chrono::milliseconds(1));
    link.maintain();
    EXPECT_EQ(port.opens, 2) << "tried when due, and refused";
    EXPECT_TRUE(link.lost());
    link.maintain();
    EXPECT_EQ(port.opens, 2) << "the next try waits a whole interval again";

    port.reopenAllowed = true;
    clock.advance(core::ModbusLink::kReopenInterval);
    link.maintain();
    EXPECT_EQ(port.opens, 3);
    EXPECT_FALSE(link.lost());
    EXPECT_TRUE(counters.portOpen.load());

    // Exactly two events: the refused second opening adds none.
    const std::vector<core::LinkEvent> expected{
        {.medium = core::LinkMedium::Serial, .kind = core::LinkEventKind::Lost, .peer = "COM2",
            .reason = core::LinkReason::HungUp, .retry = core::ModbusLink::kReopenInterval,
            .longestRetry = core::ModbusLink::kReopenInterval},
        {.medium = core::LinkMedium::Serial, .kind = core::LinkEventKind::Restored, .peer = "COM2"},
    };
    EXPECT_EQ(events.events(), expected);
}

} // namespace
