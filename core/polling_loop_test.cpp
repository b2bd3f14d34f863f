/*
 * Runs single polling passes and one whole runner loop against a fake clock and a serial port that
 * echoes requests. A test fills the channel table, sets the time and calls the pass, which stores
 * generated values for measured channels and sends pending set-points through the Modbus link.
 * Results are then read from three places: the table, the frames the port recorded and the pause
 * time the clock added up. The table's written flag joins the steps: 0 marks a value still to be
 * sent, 1 a value the device has confirmed.
 */
#include "core/polling_loop.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>

#include <utility>

#include <cstring>
#include <functional>

using namespace std::chrono_literals;

namespace {

// With measured at 0 the channel is a set-point that the pass writes to the device; otherwise the
// pass generates its value. The number of decimals gives the scaling: 2 turns a raw 207 into 2.07.
core::ChannelDescription analog(int decimals, int measured = 1)
{
    core::ChannelDescription d;
    d.code = "T" + std::to_string(decimals);
    d.scaleLow = 0;
    d.scaleHigh = 1000;
    d.measured = measured;
    d.decimals = static_cast<std::int8_t>(decimals);
    d.kind = 'a';
    d.deviceAddress = 1;
    d.registerAddress = 0x1000;
    return d;
}

// A port that records requests and echoes each once, as a line carries a
// reply, or stays silent.
class EchoPort final : public platform::SerialPort {
public:
    bool open(std::string_view, int, std::string*) override { return m_open = true; }
    bool isOpen() const override { return m_open; }
    void purge() override {}
    bool write(std::span<const std::uint8_t> bytes) override
    {
        // Copies one whole frame whatever the length of the span, so this port suits only requests
        // of at least that size.
        std::memcpy(last.data(), bytes.data(), last.size());
        sent.push_back(last);
        m_replyDue = true;
        if (onWrite)
            onWrite();
        return true;
    }
    std::size_t read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override
    {
        // The exchange clears the flag, so one write earns one reply and a further read returns 0,
        // just as a silent line does.
        if (!answer || !std::exchange(m_replyDue, false))
            return 0;
        std::memcpy(buffer.data(), last.data(), last.size());
        return last.size();
    }
    void close() override { m_open = false; }

    bool answer = true;
    core::ModbusFrame last{};
    std::vector<core::ModbusFrame> sent;
    std::function<void()> onWrite;

private:
    bool m_open = false;
    bool m_replyDue = false;
};

// The link is declared last and so destroyed first, while the clock it pauses on still exists.
class PollingTest : public ::testing::Test {
protected:
    PollingTest()
    {
        auto p = std::make_unique<EchoPort>();
        // The raw pointer is taken before ownership moves into the link. It lets tests reach the
        // port and is valid as long as the link lives.
        port = p.get();
        link = std::make_unique<core::ModbusLink>(std::move(p), clock);
        link->open("test", 9600, {});
    }

    void load(const std::vector<core::ChannelDescription>& channels) { table.load(channels, 1); }
    core::PollingPass passAt(int h, int m, int s)
    {
        // A quarter second in, so that the 100 ms pauses stay within the second.
        clock.set(2026, 3, 14, h, m, s, 250);
        // A new loop is made for each call, so whatever must last from one pass to the next is
        // held by the table and the link.
        return core::PollingLoop(table, clock, *link).pass();
    }

    platform::FakeClock clock;
    core::ChannelTable table;
    EchoPort* port = nullptr;
    std::unique_ptr<core::ModbusLink> link;
};

TEST_F(PollingTest, GeneratorGivesKnownValues)
{
    // Values computed apart from this code: trunc(sin(s * 0.03977920947572593 + i) * 300 + 500).
    const struct {
        int h, m, s, channel, decimals;
        bool discrete;
        double value;
    } cases[] = {
        {10, 0, 0, 0, 0, false, 500},
        {10, 0, 39, 0, 0, false, 799},
        {7, 30, 0, 2, 2, false, 2.07},
        {23, 59, 59, 0, 1, false, 20.7},
        {0, 59, 59, 0, 1, false, 20.7}, // the hour is not used
        {13, 0, 0, 0, 0, false, 500},   // a full hour starts the time term again
        {12, 39, 5, 3, 3, false, 0.768},
        {0, 2, 0, 16, 0, false, 781},
        {0, 59, 59, 5, 0, true, 1},
    };
    for (const auto& c : cases) {
        // The channel under test has to sit at its own index, because the index is part of the
        // sine's argument. The places before it are filled with set-points, which leaves one
        // measured channel in the pass.
        std::vector<core::ChannelDescription> channels(static_cast<std::size_t>(c.channel) + 1, analog(0, 0));
        channels.back() = analog(c.decimals);
        if (c.discrete)
            channels.back().kind = 'd';
        load(channels);
        const auto p = passAt(c.h, c.m, c.s);
        EXPECT_EQ(p.measured, 1);
        // Taking 7:30:00 on channel 2: s is 1800, the sine of 73.60 is about -0.975, which gives
        // 207.5, cut to 207, and two decimals make it 2.07.
        EXPECT_DOUBLE_EQ(table.at(c.channel).currentValue(), c.value)
            << c.h << ":" << c.m << ":" << c.s << " channel " << c.channel;
    }
}

TEST_F(PollingTest, ChannelsInOneSecondAreOneRadianApart)
{
    // At a full hour the time term is 0, so channel 0 gets sin(0) * 300 + 500 = 500 and channel 1
    // gets sin(1) * 300 + 500 = 752.4, cut to 752.
    load({analog(0), analog(0)});
    passAt(10, 0, 0);
    EXPECT_EQ(table.at(0).currentValue(), 500);
    EXPECT_EQ(table.at(1).currentValue(), 752);
    EXPECT_EQ(clock.slept(), 200ms); // one pause per measured channel
}

TEST_F(PollingTest, GeneratorStaysInItsRange)
{
    // One hour of seconds covers the time term completely, since it starts again at each full
    // hour. The bounds are 500 less and plus the amplitude of 300.
    for (int s = 0; s < 3600; ++s)
        for (int i = 0; i < 17; ++i) {
            const auto raw = core::generatorRaw(s, i);
            ASSERT_GE(raw, 200);
            ASSERT_LE(raw, 800);
            // A discrete channel reads 1 throughout, and its decimals do not scale it down to
            // 0.01.
            ASSERT_EQ(core::generatorValue(s, i, true, 2), 1.0);
        }
}

TEST_F(PollingTest, EmptyTableVisitsNothing)
{
    load({});
    const auto p = passAt(10, 0, 0);
    EXPECT_EQ(p.measured, 0);
    EXPECT_EQ(p.writes, 0);
    EXPECT_EQ(clock.slept(), 0ms);
}

TEST_F(PollingTest, PendingSetpointIsWrittenAsScaledInteger)
{
    // The register holds value * 10^decimals in 16 bits. A negative number goes out in two's
    // complement, so -1 and 65535 give the same bytes. In binary floating point 0.29 * 100 falls
    // just below 29, so plain truncation would send 28.
    const struct {
        double value;
        int decimals;
        std::uint8_t hi, lo;
    } cases[] = {
        {12.34, 1, 0x00, 0x7B}, // 123
        {-0.1, 1, 0xFF, 0xFF},  // -1
        {0.29, 2, 0x00, 0x1D},  // 29, not 28
        {655.35, 2, 0xFF, 0xFF},
        {7, 0, 0x00, 0x07},
    };
    for (const auto& c : cases) {
        load({analog(c.decimals, 0)});
        table.at(0).value = c.value;
        table.at(0).written = 0;
        port->sent.clear();
        const auto p = passAt(10, 0, 0);
        EXPECT_EQ(p.writes, 1);
        ASSERT_EQ(port->sent.size(), 1u) << c.value;
        // Bytes 4 and 5 of the frame carry the register value, high byte first.
        EXPECT_EQ(port->sent[0][4], c.hi) << c.value;
        EXPECT_EQ(port->sent[0][5], c.lo) << c.value;
        EXPECT_EQ(table.at(0).written.load(), 1) << c.value;
        EXPECT_EQ(table.at(0).currentValue(), c.value) << "a set-point keeps its value";
    }
}

TEST_F(PollingTest, FailedWriteStaysPendingAndIsTriedAgain)
{
    load({analog(1, 0)});
    table.at(0).value = 12.34;
    table.at(0).written = 0;
    // The frame still goes out and is recorded, but no reply comes back, so the set-point must
    // stay pending. That is why two frames are counted after the second pass.
    port->answer = false;
    passAt(10, 0, 0);
    EXPECT_EQ(table.at(0).written.load(), 0);
    port->answer = true;
    passAt(10, 0, 1);
    EXPECT_EQ(table.at(0).written.load(), 1);
    EXPECT_EQ(port->sent.size(), 2u);
    passAt(10, 0, 2);
    EXPECT_EQ(port->sent.size(), 2u) << "nothing pending, nothing sent";
}

TEST_F(PollingTest, ValueHandedOverDuringAWriteIsNotLost)
{
    load({analog(0, 0)});
    table.at(0).value = 5;
    table.at(0).written = 0;
    port->onWrite = [this] {
        port->onWrite = nullptr;
        table.at(0).value = 6; // the operator's next value, while 5 is on the line
        table.at(0).written = 0;
    };
    passAt(10, 0, 0);
    // The echo confirmed 5, not 6. Setting the flag to 1 after any good reply would wipe out the
    // newer hand-over, and 6 would never be sent.
    EXPECT_EQ(table.at(0).written.load(), 0);
    passAt(10, 0, 1);
    ASSERT_EQ(port->sent.size(), 2u);
    EXPECT_EQ(port->sent[1][5], 6);
    EXPECT_EQ(table.at(0).written.load(), 1);
}

TEST_F(PollingTest, StopRequestEndsThePassAtThePause)
{
    load({analog(0), analog(0)});
    std::stop_source stop;
    // The stop is set before the pass begins, so the pass ends at the first channel's pause,
    // before a value is stored there.
    stop.request_stop();
    const auto p = core::PollingLoop(table, clock, *link).pass(stop.get_token());
    EXPECT_TRUE(p.stopped);
    EXPECT_EQ(p.measured, 0);
    EXPECT_EQ(table.at(0).currentValue(), core::kNoValue);
}

TEST_F(PollingTest, RunnerPausesAfterAPassWithoutMeasuredChannels)
{
    load({analog(0, 0)});
    table.at(0).value = 1;
    table.at(0).written = 0;
    port->answer = false; // the write stays pending, so every pass tries it once
    std::stop_source stop;
    int writes = 0;
    port->onWrite = [&] {
        // The fifth write asks for the stop from inside the fifth pass, so that pass does not
        // finish: five writes, but four counted passes.
        if (++writes == 5)
            stop.request_stop();
    };
    // The fake clock makes every pause instant; what it counts is how long the runner paused.
    std::atomic<std::uint64_t> passes{0};
    // The listener hears of each finished pass after the heartbeat has counted it.
    std::vector<std::uint64_t> heard;
    core::PollingLoop(table, clock, *link).run(stop.get_token(), &passes, [&] { heard.push_back(passes.load()); });
    EXPECT_EQ(writes, 5);
    // The heartbeat counts the finished passes, not the one cut short by the stop.
    EXPECT_EQ(passes.load(), 4u);
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // Four finished passes each add an idle pause, and five write attempts each add the link's own
    // pause.
    EXPECT_EQ(clock.slept(), 4 * core::PollingLoop::kIdlePause + 5 * core::ModbusLink::kPause);
}

} // namespace
