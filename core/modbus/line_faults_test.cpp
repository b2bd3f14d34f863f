// Faults of the lines to the controllers: slaves that misbehave on a shared
// RTU line (only the misbehaving slave is marked, the others keep every
// value), a port that appears after the start, a slave that refuses every
// read, and a Modbus TCP server that accepts and drops every connection.
#include "core/modbus/modbus_poller.h"
#include "core/modbus/rtu_transport.h"
#include "core/modbus/tcp_transport.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using core::ModbusFunction;
using Misbehaviour = core::testing::SimulatedSlave::Misbehaviour;

namespace {

core::ChannelDescription channel(const std::string& code, int unit, int reg)
{
    core::ChannelDescription d;
    d.code = code;
    d.deviceAddress = unit;
    d.registerAddress = reg;
    d.measured = 1;
    d.decimals = 0;
    d.kind = 'a';
    d.registerClass = "свойство";
    d.dataType = "WORD";
    d.scaleHigh = 1000;
    return d;
}

// Three controllers on one line, one register each: unit u holds 100 + u at
// 10 u; unit 3 is read at register3, which it may not hold.
struct Line {
    Line(platform::Clock& clock, const std::string& port, int register3 = 30, int baud = 19200)
        : link(platform::makePosixSerialPort(), clock, &counters)
    {
        for (int u = 1; u <= 3; ++u)
            slave.setRegisters(ModbusFunction::ReadHoldingRegisters, static_cast<std::uint16_t>(10 * u),
                {static_cast<std::uint16_t>(100 + u)});
        table.load({channel("A1", 1, 10), channel("B2", 2, 20), channel("C3", 3, register3)}, 1);
        link.open(port.empty() ? slave.devicePath() : port, baud,
            [this](const core::LinkEvent& e) { events.push_back(e); });
        core::ModbusPollSettings s;
        s.failLimit = 2;
        s.replyTimeout = 100ms;
        poller = std::make_unique<core::ModbusPoller>(table, link, std::vector<int>{0, 1, 2}, false, health, 0,
            [this](const std::string& codes, const std::string& message) {
                journal.push_back(codes + " " + message);
            },
            s);
        health.reset(poller->slaveRows());
    }
    double value(int i) const { return table.at(i).currentValue(); }

    core::testing::SimulatedSlave slave;
    core::ModbusCounters counters;
    core::ChannelTable table;
    core::SlaveHealth health;
    std::vector<std::string> journal;
    std::vector<core::LinkEvent> events;
    core::ModbusLink link;
    std::unique_ptr<core::ModbusPoller> poller;
};

TEST(RtuLineFaults, BytesAfterOrSlowerThanAReplyMarkOnlyTheirSlave)
{
    // 520 µs a byte is the pace of a 19200 bit/s line. The bytes that follow a
    // reply come as a steady stream: on a 2400 bit/s line the 3.5 characters
    // of silence that end a frame are 16 ms, far above the stream's gaps even
    // on a loaded machine, so that only the slave's own stream is seen.
    const struct {
        const char* what;
        Misbehaviour m;
        int baud;
    } cases[] = {
        {"120 bytes after a right reply", {.tail = 120, .perByte = 520us}, 2400},
        {"a frame with 255 data bytes", {.longFrame = true, .perByte = 520us}, 2400},
        {"a reply one byte every 20 ms", {.perByte = 20ms}, 19200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SystemClock clock;
        Line line(clock, {}, 30, c.baud);
        line.slave.setMisbehaviour(2, c.m);
        for (int cycle = 0; cycle < 6; ++cycle) {
            line.poller->cycle();
            EXPECT_EQ(line.value(0), 101) << "cycle " << cycle;
            EXPECT_EQ(line.value(2), 103) << "cycle " << cycle;
        }
        const auto rows = line.health.snapshot();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].failures, 0u);
        EXPECT_EQ(rows[2].failures, 0u);
        EXPECT_TRUE(rows[0].answering);
        EXPECT_TRUE(rows[2].answering);
        EXPECT_GT(rows[1].failures, 0u) << "the slave that sent the bytes";
        for (const auto& text : line.journal)
            EXPECT_NE(text.find("устройством 2"), std::string::npos) << text;
    }
}

TEST(RtuLineFaults, PortThatAppearsAfterTheStartIsOpenedAndRead)
{
    testing_support::ScratchDir dir;
    const std::string port = (dir.path() / "ttyLATE").string();
    platform::FakeClock clock;
    Line line(clock, port);
    ASSERT_EQ(line.events.size(), 1u);
    EXPECT_EQ(line.events[0].kind, core::LinkEventKind::OpenFailed);

    line.poller->cycle();
    clock.advance(core::ModbusLink::kReopenInterval);
    line.poller->cycle();
    EXPECT_EQ(line.value(0), core::kNoValue);
    EXPECT_EQ(line.events.size(), 1u) << "a failed open is said once";

    // The adapter is plugged in: its device appears under the port's name.
    std::filesystem::create_symlink(line.slave.devicePath(), port);
    line.poller->cycle();
    EXPECT_FALSE(line.link.isOpen()) << "not before the interval has run out";
    clock.advance(core::ModbusLink::kReopenInterval);
    line.poller->cycle();
    ASSERT_TRUE(line.link.isOpen());
    EXPECT_TRUE(line.counters.portOpen.load());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(line.value(i), 101 + i) << i;
    ASSERT_EQ(line.events.size(), 2u);
    EXPECT_EQ(line.events[1].kind, core::LinkEventKind::Opened);
    EXPECT_EQ(line.events[1].peer, port);
}

TEST(RtuLineFaults, SlaveRefusingEveryReadIsJournalledOnceAndWhenItAnswers)
{
    platform::SystemClock clock;
    Line line(clock, {}, 31);
    for (int cycle = 0; cycle < 4; ++cycle)
        line.poller->cycle();
    EXPECT_EQ(line.value(2), core::kNoValue);
    EXPECT_EQ(line.value(0), 101);
    const std::vector<std::string> refused{"C3 устройство 3 отвечает исключением 2: недопустимый адрес данных"};
    EXPECT_EQ(line.journal, refused) << "said once, after FailLimit cycles";
    EXPECT_FALSE(line.health.snapshot()[2].answering);

    line.slave.setRegisters(ModbusFunction::ReadHoldingRegisters, 31, {7});
    line.poller->cycle();
    line.poller->cycle();
    EXPECT_EQ(line.value(2), 7);
    ASSERT_EQ(line.journal.size(), 2u);
    EXPECT_EQ(line.journal[1], "C3 связь с устройством 3 восстановлена");
    EXPECT_TRUE(line.health.snapshot()[2].answering);
}

// A server that accepts every connection and closes it at once.
class DroppingServer {
public:
    DroppingServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    ~DroppingServer()
    {
        m_thread.request_stop();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::jthread m_thread;
};

TEST(TcpLineFaults, ServerDroppingEveryConnectionIsToldOnceWithAGrowingBackOff)
{
    DroppingServer server;
    platform::FakeClock clock;
    std::vector<core::LinkEvent> events;
    core::TcpTransport tcp("127.0.0.1", server.port(), 1000ms,
        [&](const core::LinkEvent& e) { events.push_back(e); }, nullptr, &clock);
    std::vector<std::chrono::milliseconds> connects;
    const auto start = clock.monotonicNow();
    std::uint16_t reg = 0;
    for (auto t = 0ms; t <= 95s; t += 250ms) {
        tcp.maintain();
        if (tcp.connected()) {
            connects.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start));
            EXPECT_FALSE(tcp.readRegisters(1, ModbusFunction::ReadHoldingRegisters, 0, std::span(&reg, 1)).ok());
            EXPECT_FALSE(tcp.connected());
        }
        clock.advance(250ms);
    }
    const std::vector<std::chrono::milliseconds> expected{0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s};
    EXPECT_EQ(connects, expected) << "1, 2, 4 … 30 s between attempts";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, core::LinkEventKind::Lost);
}

} // namespace
