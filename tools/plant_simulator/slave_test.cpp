/*
 * Checks the slaves byte by byte, without a transport. The framing tests compare whole frames with
 * fixed bytes; the others send raw request PDUs to a Slaves object built over the small test
 * channel base, whose signals are constant so that each reply can be written out in advance.
 * Faults are injected with the same text commands that a user types, and their effect is read from
 * the next answers.
 */
#include "tools/plant_simulator/slave.h"
#include "tools/plant_simulator/test_plant.h"

#include <gtest/gtest.h>

using namespace plantsim;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each test gets a fresh plant, so set-points written and faults injected in one do not reach the
// next.
class SlavesTest : public ::testing::Test {
protected:
    // D1 is a switch with an on time of 1e9 and an off time of 1e-9, so it reads 1 throughout a
    // test.
    SlavesTest()
        : map(test::testMap())
        , plant(parsePlant("T1 const value=51.2\nF1 const value=123.45\nP1 const value=7.25\n"
                          "D1 switch on=1e9 off=1e-9\nS1 setpoint value=70\nQ1 const value=0.25",
              map))
        , model(map, plant.behaviours, 1)
        , slaves(map, model, WordOrder::ABCD)
    {
    }

    // Silence becomes an empty PDU, which lets a table of cases write it as {}. A real reply has
    // at least two bytes, so the two cannot be confused.
    Bytes ask(Line line, int device, Bytes pdu)
    {
        const auto r = slaves.answer(line, device, pdu);
        return r ? r->pdu : Bytes{};
    }
    // ASSERT_TRUE leaves this helper, not the test that called it; the test goes on after a
    // refused command.
    void run(const std::string& command)
    {
        bool ok = false;
        const std::string said = slaves.command(command, ok);
        ASSERT_TRUE(ok) << said;
    }

    // The order of declaration matters: the plant is parsed against the map, and the slaves keep
    // references to the map and the model.
    RegisterMap map;
    PlantFile plant;
    PlantModel model;
    Slaves slaves;
};

} // namespace

TEST(RtuFrame, CrcAgainstPublishedFrames)
{
    // The read request and reply of the protocol's own worked example.
    EXPECT_EQ(rtuFrame(0x11, Bytes{0x03, 0x00, 0x6B, 0x00, 0x03}),
        (Bytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
    EXPECT_EQ(rtuFrame(0x11, Bytes{0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40}),
        (Bytes{0x11, 0x03, 0x06, 0xAE, 0x41, 0x56, 0x52, 0x43, 0x40, 0x49, 0xAD}));
    EXPECT_EQ(rtuFrame(0x01, Bytes{0x03, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));

    const Bytes good{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87};
    const auto parsed = parseRtuFrame(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->device, 0x11);
    EXPECT_EQ(parsed->pdu, (Bytes{0x03, 0x00, 0x6B, 0x00, 0x03}));
    // One flipped bit in the last CRC byte must be enough to refuse the frame.
    Bytes bad = good;
    bad[7] ^= 1;
    EXPECT_FALSE(parseRtuFrame(bad));
    EXPECT_FALSE(parseRtuFrame(Bytes{0x11, 0x03, 0x76}));
}

TEST(MbapFrame, HeaderCarriesTransactionLengthAndUnit)
{
    EXPECT_EQ(mbapFrame(0x1234, 5, Bytes{0x03, 0x04, 0x3E, 0x80, 0x00, 0x00}),
        (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x07, 0x05, 0x03, 0x04, 0x3E, 0x80, 0x00, 0x00}));
}

TEST_F(SlavesTest, ReadsSpanChannelsAndRefuseWhatIsNotServed)
{
    // The long read starts at 0x1000 = 4096 and takes five registers: one for T1 (0x0200), two for
    // F1 (0x00003039) and two for P1 (0x40E80000), ten bytes in all. A sixth register belongs to
    // no channel, so the whole read is refused.
    struct Case {
        Line line;
        int device;
        Bytes request, reply;
    } cases[] = {
        // T1 51.2 → 512, F1 123.45 → 12345 over two words, P1 7.25f.
        {Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00, 0x05},
            {0x03, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x30, 0x39, 0x40, 0xE8, 0x00, 0x00}},
        {Line::Rtu, 1, {0x03, 0x00, 0x28, 0x00, 0x01}, {0x03, 0x02, 0x02, 0xBC}}, // S1 70.0
        {Line::Rtu, 2, {0x04, 0x00, 0x64, 0x00, 0x01}, {0x04, 0x02, 0x00, 0x01}},
        {Line::Tcp, 5, {0x03, 0x00, 0x00, 0x00, 0x02}, {0x03, 0x04, 0x3E, 0x80, 0x00, 0x00}},
        {Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00, 0x06}, {0x83, 0x02}}, // runs past P1
        {Line::Rtu, 1, {0x04, 0x10, 0x00, 0x00, 0x01}, {0x84, 0x02}}, // a property is no input
        {Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00, 0x00}, {0x83, 0x03}},
        {Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00, 0x7E}, {0x83, 0x03}}, // 126 registers
        {Line::Rtu, 1, {0x03, 0xFF, 0xFF, 0x00, 0x02}, {0x83, 0x02}},
        {Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00}, {0x83, 0x03}},
        {Line::Rtu, 1, {0x10, 0x00, 0x28, 0x00, 0x01}, {0x90, 0x01}}, // function 16 is not served
        {Line::Tcp, 1, {0x03, 0x10, 0x00, 0x00, 0x01}, {0x83, 0x0B}}, // no such unit behind TCP
        {Line::Rtu, 5, {0x03, 0x00, 0x00, 0x00, 0x01}, {}},           // nobody at 5 on the line
    };
    for (const Case& c : cases) {
        // Names the request in a failure, since all cases share one expectation.
        SCOPED_TRACE(::testing::PrintToString(c.request));
        EXPECT_EQ(ask(c.line, c.device, c.request), c.reply);
    }
}

TEST_F(SlavesTest, WriteOfASetPointIsEchoedAndReachesTheModel)
{
    const Bytes write{0x06, 0x00, 0x28, 0xFF, 0x38}; // -200 → -20.0
    EXPECT_EQ(ask(Line::Rtu, 1, write), write);
    // Channel 4 is S1, counting the records of the test base from 0.
    EXPECT_DOUBLE_EQ(model.value(4), -20.0);
    EXPECT_EQ(ask(Line::Rtu, 1, {0x03, 0x00, 0x28, 0x00, 0x01}), (Bytes{0x03, 0x02, 0xFF, 0x38}));
    EXPECT_EQ(ask(Line::Rtu, 1, {0x06, 0x10, 0x00, 0x00, 0x01}), (Bytes{0x86, 0x02})) << "a measured value is read-only";
    // Unit 1 is not behind TCP, so the gateway code comes before any look at the register.
    EXPECT_EQ(ask(Line::Tcp, 1, {0x06, 0x00, 0x28, 0x00, 0x01}), (Bytes{0x86, 0x0B}));
}

TEST_F(SlavesTest, FaultsActOnTheirDeviceOnlyUntilAnswer)
{
    const Bytes readT1{0x03, 0x10, 0x00, 0x00, 0x01};
    const Bytes readD1{0x04, 0x00, 0x64, 0x00, 0x01};
    run("silent 1");
    EXPECT_FALSE(slaves.answer(Line::Rtu, 1, readT1));
    EXPECT_TRUE(slaves.answer(Line::Rtu, 2, readD1));
    run("answer 1");
    EXPECT_EQ(ask(Line::Rtu, 1, readT1), (Bytes{0x03, 0x02, 0x02, 0x00}));

    // 4097 is F1's first register. The two-register read from 4096 touches it and fails as a
    // whole, while T1 alone still answers.
    run("exception 1 4097 4");
    EXPECT_EQ(ask(Line::Rtu, 1, {0x03, 0x10, 0x00, 0x00, 0x02}), (Bytes{0x83, 0x04}));
    EXPECT_EQ(ask(Line::Rtu, 1, readT1), (Bytes{0x03, 0x02, 0x02, 0x00})) << "the other registers answer";
    run("garble 1");
    run("delay 1 250");
    const auto r = slaves.answer(Line::Rtu, 1, readT1);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->garble);
    EXPECT_EQ(r->delayMs, 250);
    run("answer 1");
    // Reads across 4097 again: 0x03 and not 0x83 shows that the injected exception went together
    // with the garbling and the delay.
    const auto clean = slaves.answer(Line::Rtu, 1, Bytes{0x03, 0x10, 0x00, 0x00, 0x02});
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->garble);
    EXPECT_EQ(clean->delayMs, 0);
    EXPECT_EQ(clean->pdu[0], 0x03);
}

TEST_F(SlavesTest, CommandsThatCannotBeDoneSayWhy)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mute 1", "неизвестная команда «mute»: silent, answer, exception, garble, delay, values, list или quit"},
        {"silent", "формат: silent УСТРОЙСТВО"},
        {"silent 1 2", "формат: silent УСТРОЙСТВО"},
        {"silent 9", "устройства «9» нет в базе каналов"},
        {"silent 0x1", "устройства «0x1» нет в базе каналов"},
        {"delay 1", "формат: delay УСТРОЙСТВО МС"},
        {"delay 1 -5", "задержка «-5» не число от 0 до 60000 мс"},
        {"exception 1 70000 2", "регистр «70000» не число от 0 до 65535"},
        {"exception 1 40 0", "код исключения «0» не число от 1 до 255"},
    };
    for (const auto& [command, said] : cases) {
        // Starts as true, so the test also proves that a refusal clears it.
        bool ok = true;
        EXPECT_EQ(slaves.command(command, ok), said);
        EXPECT_FALSE(ok) << command;
    }
    bool ok = false;
    EXPECT_EQ(slaves.command("silent 5", ok), "устройство 5 молчит") << "a TCP unit is a device too";
    EXPECT_TRUE(ok);
}
