// A serial line whose far end goes away and comes back: socat's pseudo-terminal
// pair is closed under the station's link and made again, with a pymodbus
// slave behind it.
#include "core/modbus/rtu_transport.h"
#include "core/polling_loop.h"
#include "core/recording_notices.h"
#include "platform/clock.h"
#include "testing/modbus_peer.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

using testing_support::eventually;

namespace {

TEST(SerialHangUp, LostLineIsReopenedAndPendingSetpointIsWritten)
{
    testing_support::ScratchDir dir;
    testing_peers::PtyPair pair(dir.path());
    auto slave = std::make_unique<testing_peers::PymodbusSlave>(
        testing_peers::PymodbusSlave::rtu(pair.slaveEnd(), 19200, {1}, dir.path()));
    ASSERT_TRUE(slave->set('h', 1, 4096, {0}));

    core::ChannelTable table;
    core::ChannelDescription d;
    d.code = "S1";
    d.deviceAddress = 1;
    d.registerAddress = 4096;
    d.decimals = 1;
    table.load({d}, 1);

    platform::SystemClock clock;
    core::testing::RecordingLinkEvents events;
    core::ModbusCounters counters;
    core::ModbusLink link(platform::makePosixSerialPort(), clock, &counters);
    ASSERT_TRUE(link.open(pair.stationEnd().string(), 19200, events.sink()));

    std::jthread polling([&](std::stop_token stop) { core::PollingLoop(table, clock, link).run(stop); });
    auto setpoint = [&](double v) {
        table.at(0).value.store(v);
        table.at(0).written.store(0);
    };
    setpoint(1.5);
    ASSERT_TRUE(eventually([&] { return slave->get('h', 1, 4096, 1) == std::vector<std::uint16_t>{15}; }));

    // The adapter is pulled: both ends of the pair go away.
    slave->stop();
    pair.stop();
    setpoint(2.5);
    ASSERT_TRUE(eventually([&] { return counters.portLost.load(); }));
    EXPECT_FALSE(counters.portOpen.load());
    EXPECT_EQ(table.at(0).written.load(), 0) << "still pending";
    EXPECT_EQ(events.count(core::LinkEventKind::Lost), 1u);

    // It is plugged in again: the link finds the line and writes what waited.
    pair.start();
    slave = std::make_unique<testing_peers::PymodbusSlave>(
        testing_peers::PymodbusSlave::rtu(pair.slaveEnd(), 19200, {1}, dir.path()));
    ASSERT_TRUE(slave->set('h', 1, 4096, {0}));
    ASSERT_TRUE(eventually([&] { return slave->get('h', 1, 4096, 1) == std::vector<std::uint16_t>{25}; }));
    EXPECT_TRUE(counters.portOpen.load());
    EXPECT_FALSE(counters.portLost.load());
    EXPECT_EQ(events.count(core::LinkEventKind::Lost), 1u) << "the loss is told once";
    EXPECT_EQ(events.count(core::LinkEventKind::Restored), 1u);
    for (const auto& e : events.events())
        EXPECT_EQ(e.peer, pair.stationEnd().string());
}

} // namespace
