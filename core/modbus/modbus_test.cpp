/*
 * Checks the Modbus layer from the bottom up. Frame building, reply checking, register decoding,
 * read planning and settings are pure calls compared with tables of expected results. The serial
 * link then talks to a simulated slave over a device path, and the poller runs on top of that same
 * link, its cycles called one by one so that each failure count is exact. The last test puts the
 * poller's own loop on a second thread with a counting transport in place of the link, which
 * leaves waiting and waking as the only things under test.
 */
#include "core/modbus/decoding.h"
#include "core/modbus/modbus_poller.h"
#include "core/modbus/protocol.h"
#include "core/modbus/rtu_transport.h"
#include "core/modbus/tcp_transport.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using core::ModbusError;
using core::ModbusFunction;
using core::RegisterType;
using core::WordOrder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Request builders return arrays whose length is part of the type, 8 bytes for RTU and 12 for
// MBAP. Copying them into a vector lets both kinds stand in one table and be compared with a plain
// byte list.
template <std::size_t N>
Bytes bytes(const std::array<std::uint8_t, N>& a)
{
    return Bytes(a.begin(), a.end());
}

// Frames with CRCs computed apart from the code under test (pymodbus'
// computeCRC), and the MBAP header laid out by hand.
TEST(ModbusFrames, RequestsMatchIndependentlyComputedFrames)
{
    struct Case {
        const char* what;
        Bytes built;
        Bytes expected;
    };
    // An RTU request is slave, function, two bytes of address, two of count or value, then the CRC
    // with its low byte first; 123 is sent as 00 7B. The MBAP form has no CRC: after the
    // transaction come a zero protocol field and the length 6, which counts the unit, the function
    // and the four bytes behind them.
    const Case cases[] = {
        {"03, slave 1, 2 registers at 0x1000",
            bytes(core::readRegistersRequest(1, ModbusFunction::ReadHoldingRegisters, 0x1000, 2)),
            {0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}},
        {"04, slave 1, 2 registers at 0x1000",
            bytes(core::readRegistersRequest(1, ModbusFunction::ReadInputRegisters, 0x1000, 2)),
            {0x01, 0x04, 0x10, 0x00, 0x00, 0x02, 0x75, 0x0B}},
        {"04, slave 17, 1 register at 8",
            bytes(core::readRegistersRequest(17, ModbusFunction::ReadInputRegisters, 8, 1)),
            {0x11, 0x04, 0x00, 0x08, 0x00, 0x01, 0xB2, 0x98}},
        {"06 unchanged", bytes(core::writeRegisterRequest(1, 0x1000, 123)),
            {0x01, 0x06, 0x10, 0x00, 0x00, 0x7B, 0xCD, 0x29}},
        {"MBAP read: transaction 0x0102, unit 17, 03, 2 registers at 0x1000",
            bytes(core::mbapRequest(0x0102, 17, ModbusFunction::ReadHoldingRegisters, 0x1000, 2)),
            {0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x10, 0x00, 0x00, 0x02}},
        {"MBAP write: transaction 0xFFFF, unit 1, 06 of -1 at 5",
            bytes(core::mbapRequest(0xFFFF, 1, ModbusFunction::WriteSingleRegister, 5, 0xFFFF)),
            {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x05, 0xFF, 0xFF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(ModbusFrames, ReadReplyIsCheckedForSlaveFunctionCountAndCrc)
{
    // 01 03 04 42F6 E979 + CRC 80 0B (pymodbus); 01 83 02 + CRC C0 F1.
    const Bytes good{0x01, 0x03, 0x04, 0x42, 0xF6, 0xE9, 0x79, 0x80, 0x0B};
    // An exception reply repeats the function with its top bit set, 0x03 | 0x80 = 0x83, and
    // carries the exception code in place of data.
    const Bytes exception{0x01, 0x83, 0x02, 0xC0, 0xF1};
    // One flipped bit in the last byte, 0B to 0A, leaves everything but the CRC right, so only the
    // CRC check can reject it.
    auto badCrc = good;
    badCrc.back() ^= 1;
    // The CRC is left as it was, so it no longer fits the changed byte, here and in otherCount
    // below. Both cases still expect BadReply, which fixes the order of the checks: slave and byte
    // count are judged before the CRC.
    auto otherSlave = good;
    otherSlave[0] = 2;
    auto otherCount = good;
    otherCount[2] = 2;
    struct Case {
        const char* what;
        Bytes reply;
        ModbusError error;
    };
    // A reply of 7 bytes out of 9 is reported like no reply at all. The byte count case says 2
    // where two registers need 4.
    const Case cases[] = {
        {"whole good reply", good, ModbusError::None},
        {"exception reply", exception, ModbusError::Exception},
        {"nothing", {}, ModbusError::NoReply},
        {"cut short", Bytes(good.begin(), good.begin() + 7), ModbusError::NoReply},
        {"wrong CRC", badCrc, ModbusError::BadCrc},
        {"another slave", otherSlave, ModbusError::BadReply},
        {"byte count not 2n", otherCount, ModbusError::BadReply},
    };
    for (const auto& c : cases) {
        // Zeroed anew for each case, so values decoded from an earlier good reply cannot pass for
        // this one's. Its size of two is also what tells the check how many registers were asked
        // for.
        std::uint16_t regs[2] = {};
        const auto o = core::checkRtuReadReply(c.reply, 1, ModbusFunction::ReadHoldingRegisters, regs);
        EXPECT_EQ(o.error, c.error) << c.what;
        if (o.ok()) {
            EXPECT_EQ(regs[0], 0x42F6);
            EXPECT_EQ(regs[1], 0xE979);
        }
    }
    // No room for registers is given, yet the exception still comes out with its code: an
    // exception reply is recognised without regard to the number of registers asked for.
    const auto o = core::checkRtuReadReply(exception, 1, ModbusFunction::ReadHoldingRegisters,
        std::span<std::uint16_t>());
    EXPECT_EQ(o.exceptionCode, 2);
    EXPECT_EQ(core::modbusOutcomeText(o), "исключение 2: недопустимый адрес данных");
}

TEST(RegisterDecoding, TypesWordOrdersDecimalsAndDiscrete)
{
    // One decoding: the registers as they arrive, how the channel describes them, and the value it
    // should show.
    struct Case {
        std::vector<std::uint16_t> regs;
        RegisterType type;
        WordOrder order;
        bool discrete;
        int decimals;
        double expected;
    };
    // 123456 = 0x0001E240; 123.456f = 0x42F6E979 (bytes A B C D).
    const Case cases[] = {
        {{0xFFFF}, RegisterType::Word, WordOrder::ABCD, false, 0, -1},
        {{0x7FFF}, RegisterType::Word, WordOrder::ABCD, false, 0, 32767},
        {{0x04D2}, RegisterType::Word, WordOrder::ABCD, false, 1, 123.4},
        {{0x04D2}, RegisterType::Word, WordOrder::ABCD, false, 2, 12.34},
        {{0x04D2}, RegisterType::Word, WordOrder::ABCD, false, 3, 1.234},
        {{0x0001, 0xE240}, RegisterType::DWord, WordOrder::ABCD, false, 3, 123.456},
        {{0xE240, 0x0001}, RegisterType::DWord, WordOrder::CDAB, false, 3, 123.456},
        {{0x0100, 0x40E2}, RegisterType::DWord, WordOrder::BADC, false, 3, 123.456},
        {{0x40E2, 0x0100}, RegisterType::DWord, WordOrder::DCBA, false, 3, 123.456},
        {{0xFFFF, 0xFFFE}, RegisterType::DWord, WordOrder::ABCD, false, 0, -2},
        {{0x42F6, 0xE979}, RegisterType::Float, WordOrder::ABCD, false, 1, 123.456f},
        {{0xE979, 0x42F6}, RegisterType::Float, WordOrder::CDAB, false, 1, 123.456f},
        {{0xF642, 0x79E9}, RegisterType::Float, WordOrder::BADC, false, 1, 123.456f},
        {{0x79E9, 0xF642}, RegisterType::Float, WordOrder::DCBA, false, 1, 123.456f},
        // A controller's NaN (quiet, and signalling with sign) is no value: the station's marker.
        {{0x7FC0, 0x0000}, RegisterType::Float, WordOrder::ABCD, false, 1, core::kNoValue},
        {{0x0001, 0xFF80}, RegisterType::Float, WordOrder::CDAB, false, 1, core::kNoValue},
        {{0x7F80, 0x0000}, RegisterType::Float, WordOrder::ABCD, false, 1, HUGE_VAL},
        {{0x0005}, RegisterType::Word, WordOrder::ABCD, true, 2, 1},
        {{0x0000}, RegisterType::Word, WordOrder::ABCD, true, 2, 0},
        {{0xFFFD}, RegisterType::Word, WordOrder::ABCD, true, 2, -3},
    };
    // Integers are signed and divided by a power of ten: 0x04D2 is 1234, so 2 decimals give 12.34.
    // Floats ignore the decimals. A discrete channel ignores them too and turns 5 into 1, but
    // keeps 0 and -3. In BADC the bytes of each register are swapped, so 0x0100, 0x40E2 becomes
    // 0x0001, 0xE240, which is 123456.
    for (const auto& c : cases) {
        const double v = core::registerValue(c.regs, c.type, c.order, c.discrete, c.decimals);
        // A NaN compares unequal even to itself, so the two NaN rows pass only if the decoder
        // really replaces it by the marker. Infinity is not replaced and comes through as it is.
        EXPECT_DOUBLE_EQ(v, c.expected) << "type " << static_cast<int>(c.type) << " order "
                                        << static_cast<int>(c.order) << " decimals " << c.decimals;
    }
    EXPECT_EQ(core::parseWordOrder("DCBA"), WordOrder::DCBA);
    // Names of word orders are matched with their case.
    EXPECT_EQ(core::parseWordOrder("dcba"), WordOrder::ABCD) << "an unknown order is the default";
    EXPECT_EQ(core::parseRegisterType("FLOAT"), RegisterType::Float);
    EXPECT_EQ(core::parseRegisterType(""), RegisterType::Word);
}

// A channel with one decimal, so a raw 250 reads as 25.0. The defaults give a measured signed word
// in a holding register; measured = 0 makes it a set-point, and "DWORD" or "FLOAT" makes it take
// two registers.
core::ChannelDescription channel(std::string code, int slave, int reg, std::string cls = "свойство",
    std::string type = "WORD", int measured = 1)
{
    core::ChannelDescription d;
    d.code = std::move(code);
    d.measured = measured;
    d.deviceAddress = slave;
    d.registerAddress = reg;
    d.decimals = 1;
    d.kind = 'a';
    d.registerClass = std::move(cls);
    d.dataType = std::move(type);
    d.scaleHigh = 100;
    return d;
}

TEST(ReadPlan, ConsecutiveRegistersOfOneSlaveAndFunctionShareARequest)
{
    core::ChannelTable table;
    table.load({
                   channel("A", 1, 100),                      // 0: 03, slave 1, 100
                   channel("B", 1, 101, "", "DWORD"),         // 1: 101-102 joins A
                   channel("C", 1, 103, "свойство", "FLOAT"), // 2: 103-104 joins
                   channel("D", 1, 106),                      // 3: a gap: new request
                   channel("E", 1, 100, "выход"),             // 4: 04: its own request
                   channel("F", 2, 100),                      // 5: slave 2
                   channel("S", 1, 105, "", "WORD", 0),       // 6: a set-point: not read
                   channel("G", 3, 0),                        // 7: 0 …
                   channel("H", 3, 124, "", "DWORD"),         // 8: … 125: 126 registers, too many
               },
        1);
    // Channels are named by their row in the table, which follows the order of the list loaded
    // above.
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto plan = core::planReads(table, all);
    struct Expected {
        int unit;
        ModbusFunction fn;
        int start;
        int count;
        std::vector<int> channels;
    };
    // A, B and C take 1 + 2 + 2 registers, 100 to 104, hence one request of 5. S sits at 105 and
    // would close the gap to D, but a set-point is not a planned read, so D starts a request of
    // its own. E has the same slave and register as A and is kept apart by its function alone.
    const std::vector<Expected> expected{
        {1, ModbusFunction::ReadHoldingRegisters, 100, 5, {0, 1, 2}},
        {1, ModbusFunction::ReadHoldingRegisters, 106, 1, {3}},
        {1, ModbusFunction::ReadInputRegisters, 100, 1, {4}},
        {2, ModbusFunction::ReadHoldingRegisters, 100, 1, {5}},
        {3, ModbusFunction::ReadHoldingRegisters, 0, 1, {7}},
        {3, ModbusFunction::ReadHoldingRegisters, 124, 2, {8}},
    };
    // Fatal on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(plan.size(), expected.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
        EXPECT_EQ(plan[k].unit, expected[k].unit) << k;
        EXPECT_EQ(plan[k].function, expected[k].fn) << k;
        EXPECT_EQ(plan[k].start, expected[k].start) << k;
        EXPECT_EQ(plan[k].count, expected[k].count) << k;
        std::vector<int> got;
        for (const auto& c : plan[k].channels)
            got.push_back(c.channel);
        EXPECT_EQ(got, expected[k].channels) << k;
    }
    // C starts at register 103 in a request that starts at 100. This offset is what finds a
    // channel's registers in the shared reply.
    EXPECT_EQ(plan[0].channels[2].offset, 3);
}

TEST(ModbusSettings, DefaultsAndBounds)
{
    platform::MemorySettings s;
    // Nothing has been stored yet, so each field must come out as its default.
    auto d = core::readModbusPollSettings(s);
    EXPECT_EQ(d.period, 1000ms);
    EXPECT_EQ(d.replyTimeout, 100ms);
    EXPECT_EQ(d.failLimit, 3);
    EXPECT_EQ(d.order, WordOrder::ABCD);
    EXPECT_FALSE(core::modbusSourceSelected(s));
    s.writeString("Source", "modbus");
    s.writeInt("PollPeriod", 250);
    s.writeInt("ReplyTimeout", 40);
    s.writeInt("FailLimit", 0);
    s.writeString("WordOrder", "CDAB");
    d = core::readModbusPollSettings(s);
    EXPECT_TRUE(core::modbusSourceSelected(s));
    EXPECT_EQ(d.period, 250ms);
    EXPECT_EQ(d.replyTimeout, 40ms);
    EXPECT_EQ(d.failLimit, 3) << "a limit below 1 takes the default";
    EXPECT_EQ(d.order, WordOrder::CDAB);
    // The source is matched with its case, so the capital letter is enough to make it another
    // text.
    s.writeString("Source", "Modbus");
    EXPECT_FALSE(core::modbusSourceSelected(s)) << "any other text keeps the generator";
}

// A real link on the device path of a simulated slave. The short reply timeout keeps the tests
// with a silent slave quick, since each unanswered request waits for its whole window.
class RtuReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, so that no test body runs on a link that did not open.
        ASSERT_TRUE(link.open(slave.devicePath(), 19200, {}));
        link.setReplyTimeout(30ms);
    }

    // The order of these members matters: link is given the clock and the address of counters, so
    // it is declared after them and destroyed first, while the slave at the other end still
    // exists.
    core::testing::SimulatedSlave slave;
    platform::SystemClock clock;
    core::ModbusCounters counters;
    core::ModbusLink link{platform::makePosixSerialPort(), clock, &counters};
};

// Runs five transactions with four different endings on one link, then checks that each was
// counted under its own ending.
TEST_F(RtuReadTest, ReadsRegistersAndNamesWhatWentWrong)
{
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0x1000, {0x42F6, 0xE979});
    slave.setRegisters(ModbusFunction::ReadInputRegisters, 0x1000, {7});
    std::uint16_t regs[2] = {};
    auto o = link.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0x1000, regs);
    ASSERT_TRUE(o.ok()) << core::modbusOutcomeText(o);
    EXPECT_EQ(regs[0], 0x42F6);
    EXPECT_EQ(regs[1], 0xE979);
    // The slave's record is waited for before its first entry is indexed.
    ASSERT_TRUE(slave.waitForRequests(1, 1s));
    EXPECT_EQ(slave.requests()[0], (core::ModbusFrame{0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}));

    // The number of registers asked for is the size of the span, here one.
    o = link.readRegisters(1, ModbusFunction::ReadInputRegisters, 0x1000, std::span(regs, 1));
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(regs[0], 7);

    // The same address with the full array asks for two input registers, of which the slave holds
    // only the first. The whole request is refused, not answered in part.
    o = link.readRegisters(1, ModbusFunction::ReadInputRegisters, 0x1000, regs);
    EXPECT_EQ(o.error, ModbusError::Exception) << "register 0x1001 is not held";
    EXPECT_EQ(o.exceptionCode, 2);

    slave.setReply(core::testing::SimulatedSlave::Reply::WrongCrc);
    EXPECT_EQ(link.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0x1000, regs).error, ModbusError::BadCrc);
    slave.setReply(core::testing::SimulatedSlave::Reply::Silent);
    EXPECT_EQ(link.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0x1000, regs).error, ModbusError::NoReply);

    // Two good reads, one exception, one bad CRC and one silence make up the five. An exception is
    // counted apart from the successes, though the slave did answer.
    EXPECT_EQ(counters.transactions, 5u);
    EXPECT_EQ(counters.successes, 2u);
    EXPECT_EQ(counters.exceptions, 1u);
    EXPECT_EQ(counters.crcFailures, 1u);
    EXPECT_EQ(counters.noReply, 1u);
}

TEST_F(RtuReadTest, ReplyWindowIsTurnaroundPlusWireTime)
{
    // 255 bytes of 10 bits are 2550 bits, at 19200 bit/s 132812.5 µs, rounded up. The gap at 9600
    // is 3.5 characters of 11 bits, 4010.4 µs, also rounded up; at 38400 it is the fixed 1750 µs
    // that Modbus uses above 19200 bit/s.
    EXPECT_EQ(core::rtuWireTime(255, 19200), std::chrono::microseconds(132813));
    EXPECT_EQ(core::rtuFrameGap(9600), std::chrono::microseconds(4011));
    EXPECT_EQ(core::rtuFrameGap(38400), std::chrono::microseconds(1750));
    // 125 registers at 19200 bit/s take 133 ms on the wire: a slave that
    // answers 100 ms after the request is still in time.
    std::vector<std::uint16_t> values(125, 1);
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0, values);
    // The fixture's timeout is 30 ms, so a window without the wire time would be over long before
    // this reply. With 133 ms added for the 255 bytes (3 + 250 + 2) it lasts about 163 ms.
    slave.setReply(core::testing::SimulatedSlave::Reply::Echo, 100ms);
    EXPECT_TRUE(link.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, values).ok());
}

// Adds a table, a poller and its listeners to the simulated slave. The tests call cycle()
// themselves, so the number of failed cycles does not depend on timing.
class PollerTest : public RtuReadTest {
protected:
    // The order of steps is fixed: the poller plans its reads from the table, so the table is
    // loaded first, and the health rows come from the poller, so they are set up after it and
    // before the first cycle.
    void load(std::vector<core::ChannelDescription> channels)
    {
        table.load(channels, 1);
        std::vector<int> all;
        for (int i = 0; i <= table.lastIndex(); ++i)
            all.push_back(i);
        core::ModbusPollSettings s;
        // Two instead of the default three: one failed cycle must still change nothing, the second
        // must bring the markers.
        s.failLimit = 2;
        s.replyTimeout = 30ms;
        poller = std::make_unique<core::ModbusPoller>(table, link, all, false, health, 0,
            [this](const std::string& codes, const std::string& message) {
                journal.push_back(codes + " " + message);
            },
            s);
        health.reset(poller->slaveRows());
    }
    double value(int i) const { return table.at(i).currentValue(); }

    // The poller works on the table, the health rows and the journal, so it is declared last and
    // goes first.
    core::ChannelTable table;
    core::SlaveHealth health;
    std::vector<std::string> journal;
    std::unique_ptr<core::ModbusPoller> poller;
};

TEST_F(PollerTest, SilentSlaveGetsMarkersAfterFailLimitAndComesBack)
{
    // T1 takes 0x1000 and 0x1001 and T2 follows at 0x1002, so slave 1 needs one request; P3 is the
    // only measured channel of slave 2. That makes two requests a cycle, as the read-back of S4 is
    // counted apart from them.
    load({channel("T1", 1, 0x1000, "свойство", "FLOAT"), channel("T2", 1, 0x1002), channel("P3", 2, 5, "выход"),
        channel("S4", 2, 9, "", "WORD", 0)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0x1000, {0x42F6, 0xE979, 250});
    // 0xFFF6 is -10 as a signed word, -1.0 with one decimal. The one simulated slave answers for
    // both addresses.
    slave.setRegisters(ModbusFunction::ReadInputRegisters, 5, {0xFFF6});

    const auto c = poller->cycle();
    EXPECT_EQ(c.requests, 2);
    EXPECT_EQ(c.failed, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(value(0)), 123.456f);
    EXPECT_DOUBLE_EQ(value(1), 25.0);
    EXPECT_DOUBLE_EQ(value(2), -1.0);

    slave.setReply(core::testing::SimulatedSlave::Reply::Silent);
    poller->cycle();
    EXPECT_DOUBLE_EQ(value(1), 25.0) << "one failed cycle keeps the last value";
    EXPECT_TRUE(journal.empty());
    poller->cycle();
    // Only the three measured channels are checked. S4 is a set-point, but its code does appear in
    // the journal line of its slave.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(value(i), core::kNoValue) << i;
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], "T1,T2 нет связи с устройством 1");
    EXPECT_EQ(journal[1], "P3,S4 нет связи с устройством 2");
    poller->cycle();
    EXPECT_EQ(journal.size(), 2u) << "said once";
    const auto rows = health.snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].answering);
    // Slave 1 has one request a cycle and no set-point to read back: four cycles give 4 reads, and
    // the last three went unanswered.
    EXPECT_EQ(rows[0].reads, 4u);
    EXPECT_EQ(rows[0].failures, 3u);
    EXPECT_EQ(rows[0].lastReason, "нет ответа");

    // Going silent takes two cycles, coming back takes one good one: value, journal line and
    // health row all recover in the same cycle.
    slave.setReply(core::testing::SimulatedSlave::Reply::Echo);
    poller->cycle();
    EXPECT_DOUBLE_EQ(value(1), 25.0);
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[2], "T1,T2 связь с устройством 1 восстановлена");
    EXPECT_EQ(journal[3], "P3,S4 связь с устройством 2 восстановлена");
    EXPECT_TRUE(health.snapshot()[0].answering);
}

TEST_F(PollerTest, ExceptionForOneRegisterIsNamedAndTheOthersGoOn)
{
    // T1 and X2 lie too far apart to share a request, so the refusal of 0x2000 cannot take T1 down
    // with it.
    load({channel("T1", 1, 0x1000), channel("X2", 1, 0x2000), channel("S3", 1, 0x1001, "", "WORD", 0)});
    slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 0x1000, {42});
    // The value goes in before written is cleared, since a cleared written is what marks the
    // set-point as pending. A pending set-point is not read back, so the first cycle cannot
    // replace 12.34 by what the controller holds.
    table.at(2).value.store(12.34);
    table.at(2).written.store(0);
    poller->cycle();
    poller->cycle();
    EXPECT_DOUBLE_EQ(value(0), 4.2);
    // Two refused cycles reach the limit for this request alone. The slave still counts as
    // answering because T1 succeeds each time, so no journal line is due.
    EXPECT_EQ(value(1), core::kNoValue);
    EXPECT_EQ(table.at(2).written.load(), 1) << "the set-point was written in the cycle";
    const auto requests = slave.requests();
    // 12.34 is rounded to one decimal and scaled to 123. Exactly one such frame over two cycles
    // shows that a set-point once written is not sent again.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), core::writeRegisterRequest(1, 0x1001, 123)), 1);
    const auto rows = health.snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].answering) << "an exception is an answer";
    EXPECT_EQ(rows[0].failures, 2u);
    EXPECT_EQ(rows[0].lastReason, "исключение 2: недопустимый адрес данных");
    EXPECT_TRUE(journal.empty());
}

// A controller that answers every read with zeros and counts what it is asked.
class CountingTransport final : public core::ModbusTransport {
public:
    core::ModbusOutcome readRegisters(std::uint8_t, ModbusFunction, std::uint16_t, std::span<std::uint16_t> values) override
    {
        std::fill(values.begin(), values.end(), std::uint16_t{0});
        reads.fetch_add(1);
        return {};
    }
    bool writeRegister(std::uint8_t, std::uint16_t, std::uint16_t value) override
    {
        // Stored before the count goes up: the test waits for the count and then reads this value,
        // so the other order could show it the previous one.
        lastWritten.store(value);
        writes.fetch_add(1);
        return true;
    }
    // Atomic because the poller's thread changes them while the test reads them. The -1 of
    // lastWritten lies outside the range of a register, so it cannot be taken for a written value.
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> lastWritten{-1};
};

// Tries the condition every millisecond until it holds or the limit has passed. It is tried at
// least once, whatever the limit, and is called on the test's thread while the poller's may be
// running.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(PollerRun, SleepsUntilTheCycleIsDueAndWakesForEachHandOverAndForStop)
{
    core::ChannelTable table;
    table.load({channel("T1", 1, 0x1000), channel("S2", 1, 0x1001, "", "WORD", 0)}, 1);
    CountingTransport transport;
    core::SlaveHealth health;
    core::ModbusPollSettings settings;
    settings.period = 1h; // only a hand-over or the stop can end the wait
    core::ModbusPoller poller(table, transport, {0, 1}, false, health, 0, {}, settings);
    health.reset(poller.slaveRows());
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<int> finished{0}; // the cycles a listener heard of: the writes between them are none
    {
        // The thread lives in an inner block so that it is stopped and joined before the final
        // counts are read. A failed ASSERT leaves through the same destructor, so it does not wait
        // out the hour either.
        std::jthread thread([&](std::stop_token stop) { poller.run(stop, &cycles, [&] { ++finished; }); });
        // 20 s is generous for a slow machine yet far below the period of an hour, so a hand-over
        // missed by the sleeping poller fails the test instead of being picked up by the next
        // cycle.
        ASSERT_TRUE(within(20s, [&] { return cycles.load() == 1; }));
        const int readsAfterCycle = transport.reads.load();
        // Values handed over one after another: each is written as it comes.
        for (const double v : {12.3, 45.6, 7.8}) {
            const int before = transport.writes.load();
            table.handOverSetpoint(1, v);
            // Both conditions are needed: the register is written first and written goes back to 1
            // after it. Waiting for the two ends one hand-over completely before the next begins.
            ASSERT_TRUE(within(20s, [&] { return transport.writes.load() == before + 1 && table.at(1).written.load() == 1; }))
                << v;
            // With one decimal the controller gets ten times the value: 123, 456 and 78. Rounding
            // is needed because products such as 45.6 * 10 need not be exact in binary.
            EXPECT_EQ(transport.lastWritten.load(), static_cast<int>(std::lround(v * 10)));
        }
        EXPECT_EQ(cycles.load(), 1u) << "no cycle ran early for the writes";
        EXPECT_EQ(transport.reads.load(), readsAfterCycle) << "nothing read between cycles";
    } // the stop request ends the hour-long wait; the join returns
    EXPECT_EQ(cycles.load(), 1u);
    // Read only after the join: finished is called after cycles has gone up, so while the thread
    // ran it could still have been 0 with cycles already at 1.
    EXPECT_EQ(finished.load(), 1);
}

} // namespace
