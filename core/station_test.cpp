/*
 * Drives a whole station with real threads in real time, from its settings and channel file to the
 * values, alarms and requests that come out. Settings and notices live in memory, and a simulated
 * slave stands behind the serial device path. The fixture writes small channel and screen files,
 * startUp() loads them, and the tests then switch runs on and off. ProbeComponent and
 * CountingPorts watch from inside the runs, to show that threads or open ports of two runs never
 * coincide. The run's threads work at their own pace, so results are mostly awaited with
 * eventually() or a wait call instead of being read straight after a start.
 */
#include "core/station.h"
#include "core/recording_notices.h"
#include "core/run_threads.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "testing/channel_tables.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using core::testing::RecordingNotices;
using core::testing::SimulatedSlave;

using testing_support::channelLine;

namespace {

// A run component that records what the station hands it.
class ProbeComponent final : public core::RunComponent {
public:
    void start(const core::RunEnvironment& env, core::RunThreads& threads) override
    {
        starts.fetch_add(1);
        tPeriod = env.tPeriod;
        // The thread works on this object, so the probe must outlive the station's threads. The
        // tests get that by creating the station after the probe, which destroys it first.
        threads.spawn("probe", core::ThreadPriority::Lowest, [this](std::stop_token stop) {
            live.fetch_add(1);
            // The thread counts itself before it looks, so when two runs overlap at least the
            // later one reads 2. The flag is not cleared again, so even a brief overlap is still
            // visible at the end of a test.
            if (live.load() > 1)
                overlapped = true;
            // Lives as long as its run, so live stays at 1 until a stop request and falls within
            // about 5 ms of it.
            while (!stop.stop_requested())
                std::this_thread::sleep_for(5ms);
            live.fetch_sub(1);
        });
    }
    void appendStatus(std::vector<std::string>& lines) const override { lines.push_back("probe ok"); }

    // Atomic because the run's threads write these while the test's thread reads them.
    std::atomic<int> starts{0};
    std::atomic<int> live{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> tPeriod{0};
};

// Serial ports that notice when two runs hold the line at once.
class CountingPorts {
public:
    core::Station::PortFactory factory()
    {
        // Every run gets a port of its own, while the counts are shared by all of them. The ports
        // refer back to this object, so it has to be declared before the station that uses the
        // factory.
        return [this] { return std::make_unique<Port>(*this); };
    }
    int mostOpenAtOnce() const { return m_most.load(); }
    int opens() const { return m_opens.load(); }

private:
    // Hands all work to a real POSIX port and adds only the counting at open and close.
    class Port final : public platform::SerialPort {
    public:
        explicit Port(CountingPorts& owner) : m_owner(owner) {}
        ~Port() override { close(); }
        bool open(std::string_view name, int speed, std::string* error) override
        {
            // A refused open leaves every count as it was.
            if (!m_port.open(name, speed, error))
                return false;
            ++m_owner.m_opens;
            const int now = ++m_owner.m_open;
            int most = m_owner.m_most.load();
            // Raises the high-water mark without a lock. A failed exchange reloads most, so the
            // loop ends once this count is stored or another thread has stored one at least as
            // high. With now 2 and most 1, it stores 2.
            while (now > most && !m_owner.m_most.compare_exchange_weak(most, now)) {
            }
            return true;
        }
        bool isOpen() const override { return m_port.isOpen(); }
        void purge() override { m_port.purge(); }
        bool write(std::span<const std::uint8_t> b) override { return m_port.write(b); }
        std::size_t read(std::span<std::uint8_t> b, std::chrono::milliseconds t) override { return m_port.read(b, t); }
        void close() override
        {
            // Counts down only when the port is open, so an explicit close() followed by the one
            // in the destructor takes away 1, not 2. The count falls before the line is released;
            // the other way round, a run opening at that very moment would look like an overlap.
            if (m_port.isOpen())
                --m_owner.m_open;
            m_port.close();
        }

    private:
        CountingPorts& m_owner;
        platform::PosixSerialPort m_port;
    };

    std::atomic<int> m_open{0};
    std::atomic<int> m_most{0};
    std::atomic<int> m_opens{0};
};

// Asks every 10 ms until the condition holds or the limit has passed. The steady clock keeps the
// limit right when the wall clock is set.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Channels 0 and 1 are measured and only channel 0 is archived. Channel 2 is the one
        // set-point, with one decimal place, so its values go to the controller multiplied by 10.
        dir.writeLines("chanel.bas",
            {channelLine("P1", true, true, 4096, 1), channelLine("P2", true, false, 4097, 0),
                channelLine("SP", false, false, 4098, 1)});
        dir.writeLines("display.dat", {"#Display", "$1024", "C:3", "I:0;1;2;", "D:Панель"});
    }

    // The station keeps references to the settings, clock and notices. As fixture members they
    // outlive the station, which is a local of each test.
    testing_support::ScratchDir dir;
    platform::MemorySettings settings;
    platform::SystemClock clock;
    RecordingNotices notices;
    ProbeComponent probe;
};

TEST_F(StationTest, StartUpLoadsFilesAndStaysStoppedOnFirstRun)
{
    // A period of 0 counts as 1, which gives channel 0 a trend of 86400 / 1 slots.
    settings.writeInt("T_period", 0);
    core::Station station(settings, clock, notices);
    station.addComponent(probe);
    EXPECT_TRUE(station.startUp(dir.path()).empty());
    EXPECT_EQ(station.tPeriod(), 1);
    EXPECT_EQ(station.table().count(), 3);
    EXPECT_EQ(station.table().at(0).trend.size(), 86400u);
    ASSERT_EQ(station.screens().size(), 1u);
    EXPECT_EQ(station.screens()[0].name, "Панель");
    // The file names three channels, yet the screen still has all its 42 slots.
    EXPECT_EQ(station.screens()[0].positions.size(), 42u);
    EXPECT_FALSE(station.running());
    // Start-up only reads the switch: with nothing stored, the station stays off and writes no
    // value of its own.
    EXPECT_FALSE(settings.contains("Start_ON"));
    EXPECT_EQ(probe.starts.load(), 0);
}

TEST_F(StationTest, MissingFilesAreReportedAndLeaveTheirPartsEmpty)
{
    testing_support::ScratchDir empty;
    core::Station station(settings, clock, notices);
    // One line for each of the two files that could not be loaded.
    EXPECT_EQ(station.startUp(empty.path()).size(), 2u);
    EXPECT_EQ(station.table().count(), 0);
    EXPECT_TRUE(station.screens().empty());
}

TEST_F(StationTest, StartThenStartAgainRunsAndStopsEveryThread)
{
    core::Station station(settings, clock, notices);
    station.addComponent(probe);
    station.startUp(dir.path());

    station.toggleStart();
    EXPECT_TRUE(station.running());
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);
    // Without a stored port the link is refused at speed 1, and the run goes on.
    EXPECT_TRUE(eventually([&] { return station.table().at(1).currentValue() != core::kNoValue; }));
    EXPECT_TRUE(eventually([&] { return core::trendValue(station.table().at(0), 
                                            static_cast<std::size_t>(clock.now().secondsOfDay()))
                                     != 0.0; }));
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text, "Ошибка!!! небыл открыт  на скорости 1");
    EXPECT_EQ(probe.starts.load(), 1);
    EXPECT_EQ(probe.tPeriod.load(), 1);
    EXPECT_EQ(station.status().componentLines, std::vector<std::string>{"probe ok"});

    station.toggleStart();
    EXPECT_FALSE(station.running());
    EXPECT_EQ(settings.readInt("Start_ON", -1), 0);
    // Stop waits for nothing; every thread ends at its next test of the stop request.
    EXPECT_TRUE(station.waitForThreads(2s));
    // The probe counts itself out before its thread ends, so once no thread is left this must read
    // 0.
    EXPECT_EQ(probe.live.load(), 0);
    const double frozen = station.table().at(1).currentValue();
    // Longer than two of the signal generator's 100 ms steps, so a thread still storing values
    // would show up as a change.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(station.table().at(1).currentValue(), frozen);
}

TEST_F(StationTest, StopEndsTheAlarmsOfTheRunAndTheNextRunTakesNewOnes)
{
    core::Station station(settings, clock, notices);
    station.addComponent(probe);
    station.startUp(dir.path());
    station.start();
    // Lets the run get as far as its components before an alarm is raised.
    ASSERT_TRUE(eventually([&] { return probe.starts.load() == 1; }));
    station.alarms().raise(0, core::kUpperLimit);
    EXPECT_EQ(station.alarms().summary().active, 1);

    station.stop();
    EXPECT_EQ(station.alarms().summary().active, 0);
    // Stop also clears what was waiting to be acknowledged, so no alarm of the ended run is left
    // for the operator.
    EXPECT_EQ(station.alarms().summary().unacknowledged, 0);
    station.alarms().raise(0, core::kUpperLimit); // a pass that was under way at Stop
    EXPECT_EQ(station.alarms().summary().active, 0);

    ASSERT_TRUE(station.waitForThreads(2s));
    station.start();
    ASSERT_TRUE(eventually([&] { return probe.starts.load() == 2; }));
    station.alarms().raise(0, core::kUpperLimit);
    EXPECT_EQ(station.alarms().summary().active, 1);
    EXPECT_TRUE(station.close());
    // close() ends the alarms just as stop() does.
    EXPECT_EQ(station.alarms().summary().active, 0);
}

TEST_F(StationTest, CloseWhileRunningKeepsStartOnAndTheNextStartResumes)
{
    {
        // The inner block destroys the first station before the second one is made; the settings
        // are all that passes between them.
        core::Station station(settings, clock, notices);
        station.startUp(dir.path());
        station.start();
        EXPECT_TRUE(station.close());
        EXPECT_FALSE(station.running());
    }
    EXPECT_EQ(settings.readInt("Start_ON", -1), 1);

    core::Station again(settings, clock, notices);
    again.addComponent(probe);
    again.startUp(dir.path());
    // Nobody calls start() here: the stored 1 makes startUp() perform it, and the station already
    // counts as running when startUp() returns.
    EXPECT_TRUE(again.running());
    EXPECT_TRUE(eventually([&] { return probe.starts.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return again.table().at(0).currentValue() != core::kNoValue; }));
}

TEST_F(StationTest, QuickStopStartOpensThePortAgainWithoutTheMessage)
{
    SimulatedSlave slave;
    settings.writeString("ComPort", slave.devicePath());
    settings.writeInt("BaudRate", 9600);
    CountingPorts ports;
    core::Station station(settings, clock, notices, ports.factory());
    station.addComponent(probe);
    station.startUp(dir.path());

    // Each Start follows its Stop at once, while the run before still holds the port.
    for (int i = 1; i <= 3; ++i) {
        station.start();
        // opens() adds up over all runs, so in round i it must have reached i, one open for each
        // run. The wait for a live probe makes sure that the stop which follows hits a run fully
        // under way.
        ASSERT_TRUE(eventually([&] { return ports.opens() == i && probe.live.load() == 1; }));
        station.stop();
    }
    station.start();
    // The value may be handed over before the new run has its port open; it stays pending in the
    // table until the polling loop writes it.
    EXPECT_EQ(station.setSetpoint(2, 12.34), "");
    ASSERT_TRUE(slave.waitForRequests(1, 3s));
    // 12.34 times 10 is 123.4, sent as 123. The write is the first request because without the
    // modbus source nothing is read from the controller.
    EXPECT_EQ(slave.requests()[0], core::writeRegisterRequest(1, 4098, 123));
    // The mark turns to 1 only after the exchange, which may be a little later than the moment the
    // slave records the request.
    EXPECT_TRUE(eventually([&] { return station.table().at(2).written.load() == 1; }));
    EXPECT_TRUE(notices.notices().empty());
    EXPECT_LE(ports.mostOpenAtOnce(), 1);
    EXPECT_FALSE(probe.overlapped.load());
    EXPECT_TRUE(station.status().portOpen);
    EXPECT_EQ(station.status().successes, 1u);
    EXPECT_TRUE(station.close());
}

TEST_F(StationTest, ControllersOnlyOverTcpOpenNoSerialPortAndAnAbsentServerIsToldOnce)
{
    // A port on 127.0.0.1 that nobody listens on: every connection is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free one. getsockname() then tells which it was, and closing
    // the socket leaves that port without a listener.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);

    // The only channel is of class Lan, so the run has no use for a serial port. The 3 after the #
    // comes back below as the unit of the controller.
    dir.writeLines("chanel.bas", {"L1\\Канал/ед(0.000,100.000)0.000;100.000[0.000|100.000]R>0<0#3$10:0~a~Lan~0~0~WORD"});
    settings.writeString("Source", "modbus");
    settings.writeString("LanHost", "127.0.0.1");
    settings.writeInt("LanPort", ntohs(a.sin_port));
    settings.writeInt("PollPeriod", 100);
    settings.writeInt("FailLimit", 2);
    CountingPorts ports;
    core::Station station(settings, clock, notices, ports.factory());
    station.startUp(dir.path());
    station.start();
    ASSERT_TRUE(eventually([&] {
        // One snapshot for both conditions, so that the read count and the answering state belong
        // to the same status.
        const auto slaves = station.status().slaves;
        // Five reads go well past the limit of two failures, which gives a repeated notice time to
        // appear before the notices are counted.
        return slaves.size() == 1 && slaves[0].reads >= 5 && !slaves[0].answering;
    }));
    const auto st = station.status();
    EXPECT_TRUE(st.slaves[0].lan);
    EXPECT_EQ(st.slaves[0].unit, 3);
    EXPECT_EQ(st.slaves[0].codes, "L1");
    EXPECT_TRUE(st.lanUsed);
    EXPECT_FALSE(st.lanConnected);
    EXPECT_EQ(ports.opens(), 0);
    EXPECT_EQ(station.table().at(0).currentValue(), core::kNoValue);
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.count("Нет связи с сервером Modbus TCP 127.0.0.1:"), 1u) << notices.notices()[0].text;
    EXPECT_TRUE(station.close());
}

TEST_F(StationTest, SetpointIsRefusedForWhatCannotBeWritten)
{
    core::Station station(settings, clock, notices);
    station.startUp(dir.path());
    // With one decimal place a value has to fit a 16-bit register after multiplying by 10, signed
    // or unsigned: 6553.6 becomes 65536, one above the top, and -3276.9 becomes -32769, one below
    // the bottom.
    const struct {
        int channel;
        double value;
        const char* reasonStart;
    } refused[] = {
        {0, 1.0, "Канал 0 (P1) измеряемый"},
        {3, 1.0, "Нет канала 3: загружены каналы 0–2"},
        {-1, 1.0, "Нет канала -1"},
        {199, 1.0, "Нет канала 199"},
        {2, std::nan(""), "Значение уставки должно быть числом"},
        {2, 6553.6, "Значение 6553.6 не помещается"},
        {2, -3276.9, "Значение -3276.9 не помещается"},
        // Scaled by 10 these overflow to infinity, which must not pass as 0.
        {2, 1e308, "Значение 1e+308 не помещается"},
        {2, -1e308, "Значение -1e+308 не помещается"},
        {2, std::numeric_limits<double>::max(), "Значение 1.79769e+308 не помещается"},
        {2, std::numeric_limits<double>::infinity(), "Значение уставки должно быть числом"},
    };
    for (const auto& c : refused) {
        const std::string reason = station.setSetpoint(c.channel, c.value);
        // Compares only the beginning of the reason, because rfind() from position 0 can match
        // nowhere else.
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
    }
    // A refusal must leave the channel untouched, with no write pending.
    EXPECT_EQ(station.table().at(2).written.load(), 1);
    EXPECT_EQ(station.status().pendingWrites, 0);

    // Becomes -32768, the lowest value that fits. The table shows it at once, and it stays pending
    // because no run is there to write it.
    EXPECT_EQ(station.setSetpoint(2, -3276.8), "");
    EXPECT_EQ(station.table().at(2).currentValue(), -3276.8);
    EXPECT_EQ(station.table().at(2).written.load(), 0);
    EXPECT_EQ(station.status().pendingWrites, 1);
}

// A whole station with the table full, its threads and a reader standing in
// for a page, for a few seconds: the sanitizer builds watch the sharing.
TEST(StationRun, SeventeenChannelsWithAReaderAndSetpoints)
{
    testing_support::ScratchDir dir;
    std::vector<std::string> lines;
    // Every second channel is archived and the decimal places go from 0 to 3, so the threads meet
    // different kinds of records.
    for (int i = 0; i < 15; ++i)
        lines.push_back(channelLine("M" + std::to_string(i), true, i % 2 == 0, 4000 + i, i % 4));
    lines.push_back(channelLine("S1", false, true, 5000, 1));
    lines.push_back(channelLine("S2", false, false, 5001, 0));
    dir.writeLines("chanel.bas", lines);
    SimulatedSlave slave;
    platform::MemorySettings settings;
    settings.writeString("ComPort", slave.devicePath());
    settings.writeInt("BaudRate", 115200);
    settings.writeInt("T_period", 2);
    platform::SystemClock clock;
    RecordingNotices notices;
    ProbeComponent probe;

    core::Station station(settings, clock, notices);
    station.addComponent(probe);
    station.startUp(dir.path());
    ASSERT_EQ(station.table().count(), 17);
    station.start();

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    // Reads the table without any lock of its own while the run's threads write to it, as a page
    // would.
    std::jthread page([&] {
        int k = 0;
        while (!done) {
            double sum = 0;
            const auto& t = station.table();
            for (int i = 0; i <= t.lastIndex(); ++i) {
                sum += t.at(i).currentValue() + t.at(i).written.load(std::memory_order_relaxed);
                // A period of 2 gives 43200 slots; steps of 97 touch 446 of them, enough to meet
                // the trend writer without slowing the loop.
                for (std::size_t s = 0; s < t.at(i).trend.size(); s += 97)
                    sum += t.at(i).trend.value(s);
            }
            reads += sum != 0;
            // About every 200 ms a new set-point value goes in, so that writes to the controller
            // mix with the reading.
            if (++k % 10 == 0)
                station.setSetpoint(15 + k % 2, k * 0.5);
            (void)station.status();
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(2500ms);
    // Restarts without waiting, so the change of runs happens while the page is still reading.
    station.stop();
    station.start();
    std::this_thread::sleep_for(300ms);
    done = true;
    // The page has to end before the station closes and goes away, since it uses the table to its
    // last pass.
    page.join();
    EXPECT_TRUE(station.close());
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(slave.requests().size(), 0u);
    EXPECT_TRUE(notices.notices().empty());
    // The table keeps its values after closing, so each measured channel must still hold one.
    for (int i = 0; i < 15; ++i)
        EXPECT_NE(station.table().at(i).currentValue(), core::kNoValue) << i;
}

} // namespace
