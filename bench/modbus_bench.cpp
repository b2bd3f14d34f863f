// Modbus acquisition: one read cycle of 17 channels on 3 slaves at 19200 bit/s
// over a pseudo-terminal (a pty has no wire, so the wire time of every frame
// and the silences between them are computed and added), and a read of 17
// registers over Modbus TCP from a pymodbus server on 127.0.0.1.
#include "core/modbus/modbus_poller.h"
#include "core/modbus/tcp_transport.h"
#include "core/modbus/rtu_transport.h"
#include "core/simulated_slave.h"
#include "platform/clock.h"
#include "testing/modbus_peer.h"
#include "testing/scratch_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr long long kSpeed = 19200;

core::ChannelDescription channel(int slave, int reg, const char* cls, const char* type)
{
    core::ChannelDescription d;
    d.code = "C" + std::to_string(slave) + "_" + std::to_string(reg);
    d.measured = 1;
    d.deviceAddress = slave;
    d.registerAddress = reg;
    d.decimals = 1;
    d.kind = 'a';
    d.registerClass = cls;
    d.dataType = type;
    return d;
}

// Slave 1: 6 words and 2 floats in a row; slave 2: 5 input registers;
// slave 3: 2 double words in holding and 2 words in input registers.
std::vector<core::ChannelDescription> seventeenChannels()
{
    std::vector<core::ChannelDescription> c;
    for (int r = 0; r < 6; ++r)
        c.push_back(channel(1, 100 + r, "свойство", "WORD"));
    c.push_back(channel(1, 106, "свойство", "FLOAT"));
    c.push_back(channel(1, 108, "свойство", "FLOAT"));
    for (int r = 0; r < 5; ++r)
        c.push_back(channel(2, 10 + r, "выход", "WORD"));
    c.push_back(channel(3, 0, "", "DWORD"));
    c.push_back(channel(3, 2, "", "DWORD"));
    c.push_back(channel(3, 50, "выход", "WORD"));
    c.push_back(channel(3, 51, "выход", "WORD"));
    return c;
}

void BM_RtuReadCycle17Channels3Slaves(benchmark::State& state)
{
    core::testing::SimulatedSlave slave;
    slave.setRegisters(core::ModbusFunction::ReadHoldingRegisters, 100, std::vector<std::uint16_t>(10, 5));
    slave.setRegisters(core::ModbusFunction::ReadInputRegisters, 10, std::vector<std::uint16_t>(5, 6));
    slave.setRegisters(core::ModbusFunction::ReadHoldingRegisters, 0, std::vector<std::uint16_t>(4, 7));
    slave.setRegisters(core::ModbusFunction::ReadInputRegisters, 50, std::vector<std::uint16_t>(2, 8));

    platform::SystemClock clock;
    core::ModbusCounters counters;
    core::ModbusLink link(platform::makePosixSerialPort(), clock, &counters);
    if (!link.open(slave.devicePath(), kSpeed, {})) {
        state.SkipWithError("pty did not open");
        return;
    }
    core::ChannelTable table;
    table.load(seventeenChannels(), 1);
    std::vector<int> all(17);
    for (int i = 0; i < 17; ++i)
        all[i] = i;
    core::SlaveHealth health;
    core::ModbusPoller poller(table, link, all, false, health, 0, {}, {});
    health.reset(poller.slaveRows());

    // What the wire adds per cycle: each request (8 bytes) and reply
    // (5 + 2n bytes) at 10 bits a character. The gaps after each frame are
    // already slept by the link.
    std::chrono::microseconds wire{0};
    for (const auto& p : core::planReads(table, all))
        wire += core::rtuWireTime(8 + core::rtuReadReplySize(p.count), kSpeed);

    int requests = 0;
    double measured = 0;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        const auto c = poller.cycle();
        measured += std::chrono::duration<double>(Steady::now() - t0).count();
        requests = c.requests;
        if (c.failed != 0)
            state.SkipWithError("a request failed");
    }
    state.counters["requests"] = requests;
    state.counters["wire_ms"] = std::chrono::duration<double, std::milli>(wire).count();
    state.counters["cycle_with_wire_ms"]
        = 1000.0 * measured / static_cast<double>(state.iterations()) + state.counters["wire_ms"];
}
BENCHMARK(BM_RtuReadCycle17Channels3Slaves)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_TcpRead17Registers(benchmark::State& state)
{
    testing_support::ScratchDir dir;
    auto server = testing_peers::PymodbusSlave::tcp(0, {1}, dir.path());
    server.set('h', 1, 0, std::vector<std::uint16_t>(17, 3));
    core::ModbusCounters counters;
    core::TcpTransport tcp("127.0.0.1", server.port(), std::chrono::milliseconds(1000), {}, &counters);
    tcp.maintain();
    std::vector<std::uint16_t> regs(17);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Steady::now();
        const auto o = tcp.readRegisters(1, core::ModbusFunction::ReadHoldingRegisters, 0, regs);
        times.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
        if (!o.ok())
            state.SkipWithError(core::modbusOutcomeText(o).c_str());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_us"] = times[times.size() / 2];
        state.counters["p99_us"] = times[times.size() * 99 / 100];
    }
}
BENCHMARK(BM_TcpRead17Registers)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
