#include "core/polling_loop.h"

#include "core/modbus/modbus_poller.h"
#include "core/modbus/tcp_transport.h"
#include "core/trend_thread.h"
#include "platform/clock.h"
#include "platform/settings.h"

#include <cmath>

namespace core {

std::int16_t generatorRaw(int secondsOfHour, int channel)
{
    const double x = secondsOfHour * kGeneratorRate + channel;
    // Truncation toward zero, kept as a signed 16-bit number.
    return static_cast<std::int16_t>(static_cast<int>(std::sin(x) * kGeneratorAmplitude + kGeneratorOffset));
}

double generatorValue(int secondsOfHour, int channel, bool discrete, int decimals)
{
    const std::int16_t raw = generatorRaw(secondsOfHour, channel);
    if (discrete)
        return raw > 0 ? 1.0 : static_cast<double>(raw);
    return raw / std::pow(10.0, decimals);
}

PollingLoop::PollingLoop(ChannelTable& table, platform::Clock& clock, ModbusLink& link)
    : m_table(table)
    , m_clock(clock)
    , m_link(link)
{
}

PollingPass PollingLoop::pass(std::stop_token stop)
{
    PollingPass result;
    // A line that hung up is opened again here when that is due.
    m_link.maintain();
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        ChannelRecord& r = m_table.at(i);
        if (r.measured != 0) {
            if (!m_clock.sleepFor(kChannelPause, stop)) {
                result.stopped = true;
                break;
            }
            const platform::LocalDateTime t = m_clock.now();
            const int secondsOfHour = t.minute * 60 + t.second;
            r.value.store(generatorValue(secondsOfHour, i, r.isDiscrete(), r.decimals), std::memory_order_relaxed);
            ++result.measured;
        } else if (r.written.load() == 0) {
            ++result.writes;
            result.writesDone += writeSetpoint(r, m_link) ? 1 : 0;
        }
    }
    return result;
}

void PollingLoop::run(std::stop_token stop, std::atomic<std::uint64_t>* passes, const std::function<void()>& finished)
{
    while (!stop.stop_requested()) {
        const PollingPass p = pass(stop);
        if (stop.stop_requested())
            break;
        if (passes)
            passes->fetch_add(1, std::memory_order_relaxed);
        if (finished)
            finished();
        if (p.measured == 0)
            m_clock.sleepFor(kIdlePause, stop);
    }
}

void runPollingThread(const RunEnvironment& env, RunThreads& threads,
    const std::function<std::unique_ptr<platform::SerialPort>()>& makePort, const PollingShared& shared,
    std::stop_token stop)
{
    const bool modbus = modbusSourceSelected(env.settings);
    const std::string port = env.settings.readString("ComPort", "");
    const long long speed = env.settings.readInt("BaudRate", 1);
    ModbusLink link(makePort ? makePort() : platform::makePosixSerialPort(), env.clock, shared.serial);
    // A station whose controllers are all reached over TCP has no serial line
    // to open, and no message to show about one.
    bool serialUsed = !modbus;
    for (int i = 0; i <= env.table.lastIndex() && !serialUsed; ++i)
        serialUsed = !isLanChannel(env.table.at(i));
    if (serialUsed)
        link.open(port, speed, shared.linkEvents);
    // Modbus polling has a poller for the serial line and, with channels of
    // register class "Lan", one for the TCP connection; the alarm thread
    // waits for their rounds. The signal generator has no rounds.
    bool lanUsed = false;
    for (int i = 0; i <= env.table.lastIndex() && modbus && !lanUsed; ++i)
        lanUsed = isLanChannel(env.table.at(i));
    env.table.news().begin(modbus ? (lanUsed ? 2 : 1) : 0, readModbusPollSettings(env.settings).period);

    ChannelTable& table = env.table;
    platform::Clock& clock = env.clock;
    threads.spawn("trend", ThreadPriority::Highest,
        [&table, &clock](std::stop_token s) { TrendThread(table, clock).run(s); });

    if (!modbus) {
        if (shared.slaves)
            shared.slaves->reset({});
        PollingLoop(env.table, env.clock, link)
            .run(stop, shared.serial ? &shared.serial->pollingPasses : nullptr, shared.passFinished);
        link.close();
        return;
    }
    runModbusPolling(env, threads, link, shared, stop);
    link.close();
}

namespace {

// The TCP side of modbus polling: a transport and its poller, owned by the
// thread that runs them.
struct LanPolling {
    LanPolling(const RunEnvironment& env, const ModbusPollSettings& settings, std::vector<int> channels,
        SlaveHealth& health, std::size_t firstRow, const PollingShared& shared)
        : transport(env.settings.readString("LanHost", ""), lanPort(env.settings), settings.replyTimeout,
              shared.linkEvents, shared.lan, &env.clock)
        , poller(env.table, transport, std::move(channels), true, health, firstRow, shared.journal, settings)
    {
        poller.setSetpointRefusals(shared.setpointRefusals);
    }

    static int lanPort(const platform::Settings& settings)
    {
        const auto port = settings.readInt("LanPort", 502);
        return port >= 1 && port <= 65535 ? static_cast<int>(port) : 502;
    }

    TcpTransport transport;
    ModbusPoller poller;
};

} // namespace

void runModbusPolling(const RunEnvironment& env, RunThreads& threads, ModbusLink& link, const PollingShared& shared,
    std::stop_token stop)
{
    const ModbusPollSettings settings = readModbusPollSettings(env.settings);
    link.setReplyTimeout(settings.replyTimeout);
    std::vector<int> serialChannels;
    std::vector<int> lanChannels;
    for (int i = 0; i <= env.table.lastIndex(); ++i)
        (isLanChannel(env.table.at(i)) ? lanChannels : serialChannels).push_back(i);

    // Health rows outlive the run's threads: the station's, or one kept by them.
    auto ownHealth = shared.slaves ? nullptr : std::make_shared<SlaveHealth>();
    SlaveHealth& health = shared.slaves ? *shared.slaves : *ownHealth;
    ModbusPoller serial(env.table, link, serialChannels, false, health, 0, shared.journal, settings);
    serial.setSetpointRefusals(shared.setpointRefusals);
    std::vector<SlaveStatus> rows = serial.slaveRows();

    // The TCP channels have a thread of their own, so that a server that does
    // not answer never holds up the serial line.
    std::shared_ptr<LanPolling> lan;
    if (!lanChannels.empty()) {
        lan = std::make_shared<LanPolling>(env, settings, std::move(lanChannels), health, rows.size(), shared);
        for (auto& r : lan->poller.slaveRows())
            rows.push_back(std::move(r));
    }
    health.reset(std::move(rows));
    if (lan) {
        ChannelTable& table = env.table;
        threads.spawn("lan polling", ThreadPriority::Highest, [lan, ownHealth, &table](std::stop_token s) {
            lan->poller.run(s, nullptr, [&table] { table.news().cycleEnded(1); });
        });
    }
    serial.run(stop, shared.serial ? &shared.serial->pollingPasses : nullptr, [&] {
        env.table.news().cycleEnded(0);
        if (shared.passFinished)
            shared.passFinished();
    });
}

} // namespace core
