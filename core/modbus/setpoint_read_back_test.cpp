// Set-points read back from their controllers by the poller, against the
// simulated slave on a pseudo-terminal.
#include "core/modbus/modbus_poller.h"
#include "core/modbus/rtu_transport.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;
using core::ModbusFunction;
using Reply = core::testing::SimulatedSlave::Reply;

namespace {

// Builds a description with a scale top of 100 and, unless told otherwise, one decimal: a raw 800
// then reads as 80.0. measured is 1 for a measurement and 0 for a set-point.
core::ChannelDescription channel(std::string code, int slave, int reg, std::string type = "WORD", int measured = 1,
    int decimals = 1)
{
    core::ChannelDescription d;
    d.code = std::move(code);
    d.deviceAddress = slave;
    d.registerAddress = reg;
    d.measured = measured;
    d.registerClass = "свойство";
    d.dataType = std::move(type);
    d.decimals = static_cast<std::int8_t>(decimals);
    d.scaleHigh = 100;
    return d;
}

// The same description with measured 0, which makes the poller treat the channel as a set-point.
core::ChannelDescription setpoint(std::string code, int slave, int reg, std::string type = "WORD", int decimals = 1)
{
    return channel(std::move(code), slave, reg, std::move(type), 0, decimals);
}

// Runs a poller over a real link to a simulated slave and collects what it tells. The poller is
// declared last and so destroyed first, because it is built on the table, link and health above
// and its callbacks write to journal and refusals.
class ReadBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.open(slave.devicePath(), 19200, {}));
        link.setReplyTimeout(30ms);
    }

    void load(const std::vector<core::ChannelDescription>& channels)
    {
        table.load(channels, 1);
        std::vector<int> all;
        for (int i = 0; i <= table.lastIndex(); ++i)
            all.push_back(i);
        core::ModbusPollSettings s;
        s.failLimit = 2;
        s.replyTimeout = 30ms;
        s.order = core::WordOrder::CDAB;
        poller = std::make_unique<core::ModbusPoller>(table, link, all, false, health, 0,
            [this](const std::string& codes, const std::string& message) {
                journal.push_back(codes + " " + message);
            },
            s);
        poller->setSetpointRefusals([this](const core::SetpointRefusal& r) { refusals.push_back(r); });
        // The rows must be in place before the first cycle: SlaveHealth ignores a record for a row
        // it does not have.
        health.reset(poller->slaveRows());
    }

    double value(int i) const { return table.at(i).currentValue(); }

    // How many requests of function 03 for reg the slave has had.
    std::size_t readsOf(std::uint16_t reg) const
    {
        const auto frames = slave.requests();
        // The register is bytes 2 and 3, high byte first: 00 28 is 40. A read that starts at
        // another register is not counted, even if it covers reg.
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [reg](const core::ModbusFrame& f) {
            return f.size() == 8 && f[1] == 0x03 && (f[2] << 8 | f[3]) == reg;
        }));
    }

    core::testing::SimulatedSlave slave;
    platform::SystemClock clock;
    core::ModbusLink link{platform::makePosixSerialPort(), clock, nullptr};
    core::ChannelTable table;
    core::SlaveHealth health;
    std::vector<std::string> journal;
    std::vector<core::SetpointRefusal> refusals;
    std::unique_ptr<core::ModbusPoller> poller;
};

TEST_F(ReadBackTest, FirstCycleReadsEachSetpointOnceByItsTypeAndScaling)
{
    // Word order CDAB: the low word of a 32-bit value comes first.
    // 123456 = 0x0001E240; 12.5f = 0x41480000.
    load({channel("T1", 1, 0), setpoint("S1", 1, 40), setpoint("S2", 1, 41, "WORD", 2),
        setpoint("S3", 1, 50, "DWORD", 3), setpoint("S4", 1, 60, "FLOAT", 0), setpoint("S5", 1, 70, "WORD", 0)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0, {5});
    // 0xFFF6 is -10 as a signed word; with two decimals S2 becomes -0.1.
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {800, 0xFFF6});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 50, {0xE240, 0x0001});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 60, {0x0000, 0x4148});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 70, {0});

    const core::ModbusCycle c = poller->cycle();
    EXPECT_EQ(c.readBacks, 5);
    EXPECT_EQ(c.readBacksFailed, 0);
    EXPECT_EQ(c.writes, 0) << "a value read back is not written back";
    struct Case {
        int channel;
        double expected;
    };
    const Case cases[] = {{1, 80.0}, {2, -0.1}, {3, 123.456}, {4, 12.5}, {5, 0.0}};
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(value(k.channel), k.expected) << table.at(k.channel).code;
    ASSERT_GE(slave.requests().size(), 2u);
    // Request 0 reads T1, then each set-point has a read of its own: 40 and 41 are neighbours yet
    // are asked separately, and the DWORD at 50 takes two registers.
    EXPECT_EQ(slave.requests()[1], core::readRegistersRequest(1, ModbusFunction::ReadHoldingRegisters, 40, 1));
    EXPECT_EQ(slave.requests()[3], core::readRegistersRequest(1, ModbusFunction::ReadHoldingRegisters, 50, 2));

    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {900});
    EXPECT_EQ(poller->cycle().readBacks, 0);
    EXPECT_EQ(readsOf(40), 1u) << "read once while the slave keeps answering";
    EXPECT_DOUBLE_EQ(value(1), 80.0);
    // Five read-backs plus the read of T1 in each of the two cycles.
    EXPECT_EQ(health.snapshot()[0].reads, 7u) << "the read-backs are requests of the slave's own";
}

TEST_F(ReadBackTest, RefusalLeavesNoValueIsToldOnceAndIsAskedAgainWhileTheSlaveAnswers)
{
    // Registers 40 and 41 are not set in the slave, so it answers their reads with exception 2.
    load({channel("T1", 1, 0), setpoint("S1", 1, 40), setpoint("S2", 1, 41)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0, {5});

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(poller->cycle().readBacksFailed, 2);
    EXPECT_EQ(value(1), core::kNoValue);
    EXPECT_EQ(value(2), core::kNoValue);
    // Three cycles with two refusals each make six, all from one slave for one reason; the first,
    // for S1, is the one told.
    ASSERT_EQ(refusals.size(), 1u) << "once per slave and reason";
    EXPECT_EQ(refusals[0].code, "S1");
    EXPECT_EQ(refusals[0].reg, 40);
    EXPECT_EQ(refusals[0].unit, 1);
    EXPECT_EQ(refusals[0].outcome.exceptionCode, 2);
    EXPECT_TRUE(journal.empty()) << "a slave that refuses is on the line";

    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {805, 810});
    EXPECT_EQ(poller->cycle().readBacksFailed, 0);
    EXPECT_DOUBLE_EQ(value(1), 80.5);
    EXPECT_DOUBLE_EQ(value(2), 81.0);
}

TEST_F(ReadBackTest, SilentSlaveIsNotAskedUntilItComesBackAndIsReadAgainThen)
{
    load({channel("T1", 1, 0), setpoint("S1", 1, 40), setpoint("S2", 1, 41)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0, {5, 0});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {800, 700});

    slave.setReply(Reply::Silent);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(poller->cycle().readBacks, 0) << "no read-back while the slave is silent";
    EXPECT_EQ(value(1), core::kNoValue);

    slave.setReply(Reply::Echo);
    // T1 is answered first, which shows that the slave is back, and both set-points are read in
    // the same cycle.
    EXPECT_EQ(poller->cycle().readBacks, 2) << "the cycle it comes back in";
    EXPECT_DOUBLE_EQ(value(1), 80.0);

    // A controller restarted while off the line may hold another set-point.
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {750});
    slave.setReply(Reply::Silent);
    // Two silent cycles reach the fail limit, so the slave counts as gone and its set-points are
    // due for reading again.
    poller->cycle();
    poller->cycle();
    EXPECT_DOUBLE_EQ(value(1), 80.0) << "a set-point keeps its value while its slave is away";
    slave.setReply(Reply::Echo);
    poller->cycle();
    EXPECT_DOUBLE_EQ(value(1), 75.0);
    // One read at each return; the silent cycles sent none for register 40.
    EXPECT_EQ(readsOf(40), 2u);
}

TEST_F(ReadBackTest, SetpointOnlySlaveSilentIsAskedAgainAfterFailLimitCycles)
{
    // With no measured channel on this slave, the read-back itself is the probe that finds out
    // whether it is there.
    load({setpoint("S1", 2, 40)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {800});
    slave.setReply(Reply::Silent);
    // Asked, then rests FailLimit (2) cycles, then asked again.
    const int expected[] = {1, 0, 0, 1, 0};
    for (const int n : expected)
        EXPECT_EQ(poller->cycle().readBacks, n);
    slave.setReply(Reply::Echo);
    // The five cycles above ended one cycle into a rest, so the first of these still rests and the
    // second asks and is answered.
    for (int i = 0; i < 3; ++i)
        poller->cycle();
    EXPECT_DOUBLE_EQ(value(0), 80.0);
}

TEST_F(ReadBackTest, ValueHandedOverWins)
{
    load({channel("T1", 1, 0), setpoint("S1", 1, 40), setpoint("S2", 1, 41)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0, {5});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 40, {800, 700});

    // Before the first cycle: written, never read back.
    table.handOverSetpoint(1, 65.0);
    // While the read-back of S2 is on the line: the reply comes late, after it.
    slave.setReply(Reply::Echo, 15ms);
    // Request 1 is the read of T1 and request 2 the read-back of S2, as S1 is not read. The slave
    // holds its reply for 15 ms, under the 30 ms timeout, which leaves time for the new value to
    // arrive first. Without a second request the wait ends after 5 s.
    std::jthread handOver([this] {
        if (slave.waitForRequests(2, 5s))
            table.handOverSetpoint(2, 55.0);
    });
    const core::ModbusCycle c = poller->cycle();
    handOver.join();
    // The read-back of S2 was made and counts, but its 700 gives way to the 55.0 handed over.
    EXPECT_EQ(c.readBacks, 1);
    EXPECT_EQ(c.writes, 2);
    EXPECT_DOUBLE_EQ(value(1), 65.0);
    EXPECT_DOUBLE_EQ(value(2), 55.0);
    EXPECT_EQ(readsOf(40), 0u);
    const auto frames = slave.requests();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], core::readRegistersRequest(1, ModbusFunction::ReadHoldingRegisters, 41, 1));
    // Writes scale the other way: 65.0 with one decimal goes out as 650.
    EXPECT_EQ(frames[2], core::writeRegisterRequest(1, 40, 650));
    EXPECT_EQ(frames[3], core::writeRegisterRequest(1, 41, 550));
    EXPECT_EQ(table.at(2).written.load(), 1);
}

} // namespace
