/*
 * Tests the path from a channel base to a register map, from plant text to behaviours, and from
 * behaviours to signals over simulated time. Most cases share the six-channel map of
 * test::testMap() and address its channels by the position constants below, so the order of that
 * map matters. The model tests parse a short plant text or take the defaults, build a PlantModel
 * with a fixed seed and move it on with advanceTo, which makes runs repeatable without a clock.
 * The demo test reads real files from STATION_DEMO_DIR instead.
 */
#include "tools/plant_simulator/plant_model.h"
#include "tools/plant_simulator/register_map.h"
#include "tools/plant_simulator/test_plant.h"
#include "formats/cp1251.h"
#include "formats/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace plantsim;

namespace {

// Channel positions in the test map.
constexpr int kT1 = 0, kF1 = 1, kP1 = 2, kD1 = 3, kS1 = 4, kQ1 = 5;

PlantFile parse(const RegisterMap& map, const std::string& text)
{
    return parsePlant(text, map);
}

} // namespace

TEST(RegisterMap, ChannelsBecomeRegistersOfTheirLineTableAndType)
{
    const RegisterMap map = test::testMap();
    ASSERT_TRUE(map.ok()) << map.error;
    // Fatal, because the checks below index channels by fixed position.
    ASSERT_EQ(map.channels.size(), 6u);
    EXPECT_NE(map.find(Line::Rtu, 1, Table::Holding, 4096), nullptr);
    EXPECT_EQ(map.find(Line::Rtu, 1, Table::Holding, 4098)->word, 1) << "second word of the DWORD";
    // P1 takes two registers, 4099 and 4100, so the last one still belongs to it and 4101 is free.
    EXPECT_EQ(map.find(Line::Rtu, 1, Table::Holding, 4100)->channel, kP1);
    EXPECT_EQ(map.find(Line::Rtu, 1, Table::Holding, 4101), nullptr);
    EXPECT_EQ(map.find(Line::Rtu, 1, Table::Input, 4096), nullptr) << "a property is no input register";
    EXPECT_NE(map.find(Line::Rtu, 2, Table::Input, 100), nullptr);
    EXPECT_EQ(map.find(Line::Rtu, 1, Table::Holding, 41), nullptr) << "a set-point is one register";
    EXPECT_NE(map.find(Line::Tcp, 5, Table::Holding, 1), nullptr);
    EXPECT_EQ(map.find(Line::Rtu, 5, Table::Holding, 0), nullptr) << "Lan units are not on the serial line";
    EXPECT_TRUE(map.channels[kS1].setPoint);
}

TEST(RegisterMap, OverlapsAreRefusedAndUnservableChannelsLeftOut)
{
    // X1 is a one-register channel placed on 4098, the second word of F1, so the clash shows only
    // if every word of a channel is entered, not just its first address.
    const std::string overlap = test::testChannelBase()
        + "X1\\Clash/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#1$4098:0~a~свойство~1~5~WORD\r\r\n";
    const RegisterMap clash = buildRegisterMap(formats::parseStationChannelBase(overlap));
    EXPECT_EQ(clash.error, "регистр 4098 устройства 1 занят и каналом F1, и каналом X1");

    // A has device address 0. B is a FLOAT at 65535 and would need register 65536 as well, which a
    // 16-bit address cannot name. C fits the last register, and does not clash with B because B
    // was left out.
    const RegisterMap partial = buildRegisterMap(formats::parseStationChannelBase(
        "A\\a/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#0$1:0~a~свойство~1~1~WORD\r\r\n"
        "B\\b/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#2$65535:0~a~свойство~1~1~FLOAT\r\r\n"
        "C\\c/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#2$65535:0~a~свойство~1~1~WORD\r\r\n"));
    EXPECT_TRUE(partial.ok());
    ASSERT_EQ(partial.channels.size(), 1u);
    EXPECT_EQ(partial.channels[0].code, "C");
    ASSERT_EQ(partial.warnings.size(), 2u);
    EXPECT_EQ(partial.warnings[0], "канал 0 (A): адрес устройства 0 вне 1…247, не обслуживается");
}

TEST(RegisterMap, ValuesEncodeAsTheStationDecodesThem)
{
    const RegisterMap map = test::testMap();
    // These are copies, so the change of decimals below does not reach the map.
    Channel word = map.channels[kT1];
    Channel dword = map.channels[kF1];
    // Three decimals turn 123.456 into the integer 123456, which is 0x0001E240. ABCD sends 0001
    // E240, CDAB swaps the words, BADC swaps the bytes inside each word, and DCBA does both.
    dword.decimals = 3;
    Channel real = map.channels[kP1];
    const Channel& discrete = map.channels[kD1];
    // w0 and w1 are the expected registers in sending order; for one-register channels w1 is a
    // filler that is not compared.
    struct Case {
        const Channel* channel;
        double value;
        WordOrder order;
        std::uint16_t w0, w1;
    } cases[] = {
        {&word, 51.24, WordOrder::ABCD, 512, 0},
        {&word, -0.1, WordOrder::ABCD, 0xFFFF, 0},
        {&word, 1e9, WordOrder::ABCD, 0x7FFF, 0},       // clamped, never wrapped
        {&word, -1e9, WordOrder::ABCD, 0x8000, 0},
        {&dword, 123.456, WordOrder::ABCD, 0x0001, 0xE240}, // 123456
        {&dword, 123.456, WordOrder::CDAB, 0xE240, 0x0001},
        {&dword, 123.456, WordOrder::BADC, 0x0100, 0x40E2},
        {&dword, 123.456, WordOrder::DCBA, 0x40E2, 0x0100},
        {&dword, -0.001, WordOrder::ABCD, 0xFFFF, 0xFFFF},
        {&real, 123.456, WordOrder::ABCD, 0x42F6, 0xE979},
        {&real, 123.456, WordOrder::CDAB, 0xE979, 0x42F6},
        {&real, 123.456, WordOrder::DCBA, 0x79E9, 0xF642},
        {&real, -2.0, WordOrder::ABCD, 0xC000, 0x0000},
        {&discrete, 1, WordOrder::ABCD, 1, 0},
        {&discrete, 0, WordOrder::ABCD, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the channel and value in a failure, since all cases share the same EXPECT lines.
        SCOPED_TRACE(c.channel->code + " " + std::to_string(c.value));
        const auto w = encodeValue(*c.channel, c.value, c.order);
        EXPECT_EQ(w[0], c.w0);
        if (c.channel->registerCount() == 2) {
            EXPECT_EQ(w[1], c.w1);
        }
    }
}

TEST(RegisterMap, ListingNamesEveryRegister)
{
    const std::string list = registerListing(test::testMap());
    // The searched text runs to the line break, so a wrong suffix or trailing text fails too.
    EXPECT_NE(list.find("RTU    1           03/06    40       WORD   S1 (уставка)\n"), std::string::npos) << list;
    EXPECT_NE(list.find("RTU    1           03       4098     DWORD  F1 (слово 2 из 2)\n"), std::string::npos) << list;
    EXPECT_NE(list.find("RTU    2           04       100      WORD   D1\n"), std::string::npos) << list;
    EXPECT_NE(list.find("TCP    5           03       1        FLOAT  Q1 (слово 2 из 2)\n"), std::string::npos) << list;
    // One heading line, then a line per register in channel order: T1 has one, F1 and P1 two each,
    // D1 and S1 one each, Q1 two.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1 + 1 + 2 + 2 + 1 + 1 + 2);
}

TEST(PlantText, MistakesAreNamedWithTheirLine)
{
    const RegisterMap map = test::testMap();
    const std::pair<const char*, const char*> cases[] = {
        {"X9 const value=1", "plant.txt, строка 1: канала X9 нет среди обслуживаемых каналов"},
        {"# comment\n\nT1 boil", "plant.txt, строка 3: ожидался вид сигнала: walk, const, wave, lag, switch или setpoint"},
        {"T1 const", "plant.txt, строка 1: у сигнала const нет параметра value"},
        {"T1 const value=1,5", "plant.txt, строка 1: «1,5» не число"},
        {"T1 const value=1 period=3", "plant.txt, строка 1: «period=3» не параметр сигнала const"},
        {"T1 lag of=T1 tau=5", "plant.txt, строка 1: of=T1: нет такого другого канала"},
        {"T1 lag of=S1 tau=0", "plant.txt, строка 1: tau должно быть больше нуля"},
        {"T1 walk low=5 high=5", "plant.txt, строка 1: у walk low должно быть меньше high"},
        {"S1 const value=3", "plant.txt, строка 1: канал S1 — уставка, её вид сигнала setpoint"},
        {"T1 setpoint value=3", "plant.txt, строка 1: канал T1 не уставка"},
        {"T1 walk\nT1 walk", "plant.txt, строка 2: канал T1 уже описан"},
        {"T1 walk excursion_to=up", "plant.txt, строка 1: excursion_to принимает high или low"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(parse(map, text).error, error) << text;
    // A trailing comment and CRLF line ends must not be taken for parameters.
    EXPECT_TRUE(parse(map, "T1 walk  # the rest\r\nS1 setpoint value=70\r\n").ok());
}

TEST(PlantModel, ConstantWaveAndSetPointAreExact)
{
    const RegisterMap map = test::testMap();
    // None of the three lines asks for noise or excursions, so the values depend on time alone and
    // the seed has no influence on them.
    const PlantFile plant = parse(map, "T1 const value=51.2\nP1 wave mean=5 amplitude=2 period=40\nS1 setpoint value=70");
    ASSERT_TRUE(plant.ok()) << plant.error;
    PlantModel model(map, plant.behaviours, 1);
    EXPECT_DOUBLE_EQ(model.value(kT1), 51.2);
    EXPECT_DOUBLE_EQ(model.value(kP1), 5);
    EXPECT_DOUBLE_EQ(model.value(kS1), 70);
    model.advanceTo(10);
    EXPECT_NEAR(model.time(), 10, 1e-9);
    // 10 of 40 seconds is the crest of the sine, 5 + 2 = 7; at 30 seconds it is in the trough, 5 -
    // 2 = 3.
    EXPECT_NEAR(model.value(kP1), 7, 1e-9) << "a quarter period";
    model.advanceTo(30);
    EXPECT_NEAR(model.value(kP1), 3, 1e-9);
    EXPECT_DOUBLE_EQ(model.value(kT1), 51.2);
}

TEST(PlantModel, LagFollowsAWrittenSetPointWithItsTimeConstant)
{
    const RegisterMap map = test::testMap();
    const PlantFile plant = parse(map, "S1 setpoint value=60\nT1 lag of=S1 tau=60");
    ASSERT_TRUE(plant.ok()) << plant.error;
    PlantModel model(map, plant.behaviours, 1);
    // The constructor puts a lag at its target, here 1 × 60 + 0, so there is no run-up from zero.
    EXPECT_DOUBLE_EQ(model.value(kT1), 60) << "settled at start";
    model.setValue(kS1, 80);
    model.advanceTo(60);
    // One time constant: 1 − 1/e of the step.
    EXPECT_NEAR(model.value(kT1), 60 + 20 * (1 - std::exp(-1.0)), 0.3);
    // Nearly ten time constants after the write only about 20 × e^-10, or 0.001, of the step is
    // left, well inside the tolerance.
    model.advanceTo(600);
    EXPECT_NEAR(model.value(kT1), 80, 0.01);
}

TEST(PlantModel, OneSeedGivesOneSignalAndWalksStayInTheirBand)
{
    const RegisterMap map = test::testMap();
    const std::vector<Behaviour> defaults = defaultBehaviours(map);
    // a and b share a seed and must agree exactly; c differs only in its seed.
    PlantModel a(map, defaults, 42), b(map, defaults, 42), c(map, defaults, 43);
    bool differs = false;
    // Starting beyond any possible value lets the first sample replace both.
    double low = 1e9, high = -1e9;
    int switches = 0;
    double lastD = a.value(kD1);
    for (int s = 1; s <= 3600; ++s) {
        a.advanceTo(s);
        b.advanceTo(s);
        c.advanceTo(s);
        // Exact equality is meant: the same seed and number of steps must give the same bits, so a
        // tolerance would hide a stray random draw.
        ASSERT_EQ(a.value(kT1), b.value(kT1)) << s;
        differs |= a.value(kT1) != c.value(kT1);
        low = std::min(low, a.value(kT1));
        high = std::max(high, a.value(kT1));
        // Counts changes between samples one second apart. With mean times of 600 seconds on and
        // 60 off, an hour holds around eleven switches.
        switches += a.value(kD1) != lastD;
        lastD = a.value(kD1);
        ASSERT_TRUE(a.value(kD1) == 0 || a.value(kD1) == 1);
    }
    EXPECT_TRUE(differs) << "another seed, another walk";
    EXPECT_GE(low, 40);
    EXPECT_LE(high, 90);
    EXPECT_GT(high - low, 5) << "a walk that hardly moves";
    EXPECT_DOUBLE_EQ(a.value(kS1), 70) << "a set-point starts in the middle of its limits";
    EXPECT_GT(switches, 0) << "a discrete channel that never switched in an hour";
}

TEST(PlantModel, AnExcursionCrossesTheAlarmLimitAndComesBack)
{
    const RegisterMap map = test::testMap();
    // F1 gives no excursion_for and so runs with the default of 30 seconds, and it covers the low
    // side while T1 covers the high one.
    const PlantFile plant = parse(map, "T1 const value=60 excursion=120 excursion_for=30\n"
                                      "F1 const value=500 excursion=120 excursion_to=low");
    ASSERT_TRUE(plant.ok()) << plant.error;
    PlantModel model(map, plant.behaviours, 7);
    int aboveHigh = 0, belowLow = 0, back = 0;
    for (int s = 1; s <= 3600; ++s) {
        model.advanceTo(s);
        aboveHigh += model.value(kT1) >= 100;
        belowLow += model.value(kF1) <= 100;
        // Exact comparison works because without noise a constant returns to precisely 60 between
        // excursions.
        back += model.value(kT1) == 60;
    }
    EXPECT_GT(aboveHigh, 0);
    EXPECT_GT(belowLow, 0);
    // Excursions of 30 seconds with mean gaps of 120 fill about a fifth of the time, so some 2880
    // of the 3600 samples should be at 60; half is a wide margin.
    EXPECT_GT(back, 1800) << "an excursion is now and then, not the rule";
}

TEST(DemoPlant, DescribesTheDemoChannelBaseAndItsBoilerFollowsS701)
{
    const formats::StationChannelBase base = formats::readStationChannelBase(STATION_DEMO_DIR "/chanel.bas");
    ASSERT_TRUE(base.ok()) << base.error;
    const RegisterMap map = buildRegisterMap(base.channels);
    ASSERT_TRUE(map.ok()) << map.error;
    // A left-out channel would give a warning, so this and the size check below together show that
    // the whole demo base is served.
    EXPECT_TRUE(map.warnings.empty());
    EXPECT_EQ(map.channels.size(), base.channels.size()) << "every channel is served";
    const formats::FileBytes file = formats::readFileBytes(STATION_DEMO_DIR "/plant.txt");
    ASSERT_TRUE(file.ok()) << file.error;
    const PlantFile plant = parsePlant(formats::decodeTextFile(file.bytes), map);
    ASSERT_TRUE(plant.ok()) << plant.error;
    // The model's index is the distance from the start of channels, the same number that
    // parsePlant stores in of.
    const int s701 = static_cast<int>(map.byCode("S701") - map.channels.data());
    const int t202 = static_cast<int>(map.byCode("T202") - map.channels.data());
    const Behaviour& boiler = plant.behaviours[static_cast<std::size_t>(t202)];
    EXPECT_EQ(boiler.kind, Behaviour::Kind::Lag);
    EXPECT_EQ(boiler.of, s701);
    // Any tau from 30 to 90 seconds passes, so the demo can be tuned without touching the test.
    EXPECT_NEAR(boiler.tau, 60, 30) << "about a minute";
}

TEST(RegisterMap, ClassAndTypeAreReadAsTheStationReadsThem)
{
    // A writes LAN in capitals and must stay on the serial line. The types are shortened or
    // absent: DW is read as Dword, F as Float, and an empty field as Word. The 4 after B's
    // register is its number of decimals.
    const RegisterMap map = buildRegisterMap(formats::parseStationChannelBase(
        "A\\a/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#1$10:0~a~LAN~1~1~DW\r\r\n"
        "B\\b/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#1$20:4~a~~1~1~\r\r\n"
        "C\\c/-(0.000,1.000)0.000;1.000[0.000|1.000]R>0<0#1$30:0~d~выход~1~1~F\r\r\n"));
    ASSERT_EQ(map.channels.size(), 3u);
    EXPECT_EQ(map.channels[0].line, Line::Rtu) << "only Lan itself is a TCP unit";
    EXPECT_EQ(map.channels[0].table, Table::Holding);
    EXPECT_EQ(map.channels[0].type, DataType::Dword);
    EXPECT_EQ(map.channels[1].type, DataType::Word);
    EXPECT_EQ(map.channels[1].decimals, 4);
    EXPECT_EQ(map.channels[2].table, Table::Input);
    EXPECT_EQ(map.channels[2].type, DataType::Float);
    EXPECT_TRUE(map.channels[2].discrete);
}
