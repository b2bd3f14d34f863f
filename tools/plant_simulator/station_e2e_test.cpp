// The station as a service (orvellod), with "Source" modbus against plantsim over
// its pseudo-terminal and its TCP server, with constant signals and a fixed
// seed so that every recorded value is known.
#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "testing/scratch_dir.h"
#include "testing/station_files.h"
#include "tools/plant_simulator/plantsim_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using plantsim::test::PlantsimPeer;
using testing_support::eventually;

namespace {

// Archived columns, in channel order (the set-point is not archived).
enum Column { W1, D1, F2, B2, L1, T5, kColumns };

// The lines follow the order of Column, with the set-point last. F2 and B2 belong to device 2 and
// T5 to device 5 on TCP, and the tests rely on that split when they disturb one device and expect
// the other channels to go on.
constexpr const char* kBase =
    "W1\\Word/C(0.000,1000.000)0.000;1000.000[-1000.000|2000.000]R>0<1#1$4096:1~a~свойство~1~1~WORD\r\r\n"
    "D1\\Dword/C(0.000,100000.000)0.000;100000.000[-1000.000|200000.000]R>0<1#1$4097:2~a~свойство~1~2~DWORD\r\r\n"
    "F2\\Float/C(0.000,1000.000)0.000;1000.000[-1000.000|2000.000]R>0<1#2$0:3~a~выход~2~1~FLOAT\r\r\n"
    "B2\\Pump/-(0.000,1.000)0.000;1.000[-1.000|2.000]R>0<1#2$2:0~d~выход~2~2~WORD\r\r\n"
    "L1\\Lag/C(0.000,150.000)0.000;150.000[-1000.000|2000.000]R>0<1#1$4100:1~a~свойство~1~3~WORD\r\r\n"
    "T5\\Tcp/C(0.000,1000.000)0.000;1000.000[-1000.000|2000.000]R>0<1#5$0:2~a~Lan~5~1~FLOAT\r\r\n"
    "S1\\Set-point/C(0.000,150.000)0.000;150.000[-1000.000|2000.000]W>0<0#1$40:1~a~свойство~1~4~WORD\r\r\n";

// The switch is on for so much longer than it is off that the tests expect B2 to read 1
// throughout. L1 follows S1 and so rests at 40 until a test moves the set-point.
constexpr const char* kPlant =
    "W1 const value=51.2\n"
    "D1 const value=1234.56\n"
    "F2 const value=7.25\n"
    "B2 switch on=1e9 off=1e-9\n"
    "S1 setpoint value=40\n"
    "L1 lag of=S1 tau=1.5\n"
    "T5 const value=0.5\n";

// Gives every test its own directory, simulator and station, so faults injected by one test do not
// reach another.
class StationOnPlantsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Binary mode keeps the unusual line ends exactly as they are written in kBase.
        std::ofstream(dir / "chanel.bas", std::ios::binary) << formats::utf8ToCp1251(kBase).bytes;
        std::ofstream(dir / "plant.txt", std::ios::binary) << kPlant;
        // Port 0 asks for any free port, so runs side by side do not collide.
        plant.emplace(dir, std::vector<std::string>{"--rtu", (dir / "plant.tty").string(), "--tcp", "127.0.0.1:0", "--seed", "11"});
        // A fatal failure here leaves SetUp() before the station is started, and googletest then
        // skips the test body.
        ASSERT_TRUE(plant->ready()) << plant->readyLine() << plant->errors();
        // Written only now because the port is not known until the simulator is ready.
        std::ofstream(dir / "settings.ini")
            << "[Settings]\nComPort=" << (dir / "plant.tty").string() << "\nBaudRate=19200\nT_period=1\n"
            << "Source=modbus\nLanHost=127.0.0.1\nLanPort=" << plant->tcpPort() << "\nPollPeriod=300\nFailLimit=2\n";
        station.emplace(std::vector<std::string>{ORVELLOD_PATH, "--settings",
                            (dir / "settings.ini").string()},
            dir / "orvello.err", dir);
    }

    // False while there is no slot to read yet, which lets eventually() simply try again.
    bool newestSlotIs(const std::function<bool(const std::vector<float>&)>& check)
    {
        const auto row = testing_peers::newestDayFileSlot(dir, kColumns);
        return row && check(*row);
    }
    bool allKnown(const std::vector<float>& r, std::initializer_list<Column> columns)
    {
        // Indexed by Column; 40 is L1 at rest on the initial set-point. The tolerance is needed
        // because the slots hold floats, and 1234.56, for one, has no exact float value.
        const double expected[kColumns] = {51.2, 1234.56, 7.25, 1, 40, 0.5};
        return std::all_of(columns.begin(), columns.end(),
            [&](Column c) { return std::abs(r[c] - expected[c]) < 1e-3; });
    }
    bool allMarkers(const std::vector<float>& r, std::initializer_list<Column> columns)
    {
        return std::all_of(columns.begin(), columns.end(), [&](Column c) { return r[c] == formats::kNoValueMarker; });
    }

    std::string journal()
    {
        // Reads the file afresh on each call. A file that does not exist yet gives an empty
        // string, so a search in it finds nothing.
        std::ifstream in(dir / "alarm.LOG", std::ios::binary);
        return formats::cp1251ToUtf8(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    // The summary line of one "status" reply that starts with prefix.
    std::string statusLine(const std::string& prefix)
    {
        station->send("status");
        std::string found;
        // Reads on to the closing line even after a match, so that no rest of this reply is taken
        // for the start of the next one. A line that does not come within 10 s ends the loop.
        while (const auto l = station->readLine(10s)) {
            if (l->rfind("# " + prefix, 0) == 0)
                found = *l;
            if (l->rfind("# Журнал", 0) == 0)
                break;
        }
        return found;
    }

    // Members are destroyed in reverse order: first the station, then the simulator, and the
    // directory both work in last. `dir` refers into `temp` and must stay below it.
    testing_support::ScratchDir temp;
    const fs::path& dir = temp.path();
    std::optional<PlantsimPeer> plant;
    std::optional<testing_support::ChildProcess> station;
};

} // namespace

TEST_F(StationOnPlantsim, DayFileHoldsTheSimulatorsValuesAndASetPointMovesTheLag)
{
    // Waits for a complete good slot first, so that a later change can be put down to the command
    // and not to start-up.
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) { return allKnown(r, {W1, D1, F2, B2, L1, T5}); });
    })) << "every value the plant serves reaches the day file";

    station->send("set S1 60");
    // The lag starts from 40 toward 60 with a time constant of 1.5 s: in the
    // file it passes through the middle and then settles.
    EXPECT_TRUE(eventually([&] {
        // For a first-order lag L1 = 60 - 20·exp(-t/1.5), which is above 45 after about 0.4 s and
        // reaches 59 after about 4.5 s. A slot has to fall in those four seconds.
        return newestSlotIs([](const std::vector<float>& r) { return r[L1] > 45 && r[L1] < 59; });
    }));
    // The same curve comes within 0.3 of 60 after about 6.3 s.
    EXPECT_TRUE(eventually([&] { return newestSlotIs([](const std::vector<float>& r) { return std::abs(r[L1] - 60) < 0.3; }); }));
    // L1 is left out because it no longer stands at the 40 that allKnown() expects.
    EXPECT_TRUE(newestSlotIs([&](const std::vector<float>& r) { return allKnown(r, {W1, D1, F2, B2, T5}); }));
    EXPECT_EQ(journal().find("нет связи"), std::string::npos) << journal();
}

TEST_F(StationOnPlantsim, SilentDeviceGivesMarkersForItsChannelsOnlyUntilItAnswers)
{
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) { return allKnown(r, {W1, D1, F2, B2, L1, T5}); });
    }));
    EXPECT_EQ(plant->command("silent 2"), "устройство 2 молчит");
    // Both conditions are checked on the same slot: the markers of device 2 must not cost the
    // other devices their values in that slot.
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) {
            return allMarkers(r, {F2, B2}) && allKnown(r, {W1, D1, L1, T5});
        });
    })) << "markers for device 2's channels only";
    ASSERT_TRUE(eventually([&] { return journal().find("нет связи с устройством 2") != std::string::npos; }));
    // Both channels of the device stand in one journal entry, in channel order.
    EXPECT_NE(journal().find(";F2,B2 нет связи с устройством 2"), std::string::npos) << journal();
    EXPECT_EQ(journal().find("нет связи с устройством 1"), std::string::npos) << journal();
    EXPECT_EQ(journal().find("нет связи с устройством 5"), std::string::npos) << journal();
    EXPECT_NE(statusLine("устройство 2 (RTU)").find("нет связи"), std::string::npos);

    EXPECT_EQ(plant->command("answer 2"), "устройство 2 отвечает");
    // "answer" removed the fault, so the real values must replace the markers without a restart of
    // the station.
    EXPECT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) { return allKnown(r, {W1, D1, F2, B2, L1, T5}); });
    }));
    EXPECT_TRUE(eventually([&] { return journal().find(";F2,B2 связь с устройством 2 восстановлена") != std::string::npos; }))
        << journal();
}

TEST_F(StationOnPlantsim, AnExceptionIsNamedInStatusAndTheOtherDevicesGoOn)
{
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) { return allKnown(r, {W1, D1, F2, B2, L1, T5}); });
    }));
    // Register 0 is where T5 starts, and one faulted register fails the whole read, so T5 gets no
    // value at all.
    EXPECT_EQ(plant->command("exception 5 0 4"), "устройство 5: регистр 0 отвечает исключением 4");
    // Each attempt sends "status" again, since the exception appears there only after the station
    // has polled the device.
    EXPECT_TRUE(eventually([&] {
        return statusLine("устройство 5 (TCP)").find("исключение 4: отказ устройства") != std::string::npos;
    })) << statusLine("устройство 5 (TCP)");
    // Only T5 loses its value.
    EXPECT_TRUE(eventually([&] {
        return newestSlotIs([&](const std::vector<float>& r) {
            return allMarkers(r, {T5}) && allKnown(r, {W1, D1, F2, B2, L1});
        });
    }));
}
