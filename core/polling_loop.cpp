#include "core/polling_loop.h"

#include "core/trend_thread.h"
#include "platform/clock.h"
#include "platform/settings.h"

#include <bit>
#include <cmath>
#include <limits>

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

std::int64_t setpointInteger(double value, int decimals)
{
    // Rounding the scaled value gives the integer of the rounded value without
    // the error of scaling a rounded value back (0.29 with 2 decimals is 29).
    const double scaled = std::round(value * std::pow(10.0, decimals));
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(scaled))
        return 0;
    if (scaled > kLimit)
        return static_cast<std::int64_t>(kLimit);
    if (scaled < -kLimit)
        return static_cast<std::int64_t>(-kLimit);
    return static_cast<std::int64_t>(scaled);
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
            writeSetpoint(r, result);
        }
    }
    return result;
}

void PollingLoop::writeSetpoint(ChannelRecord& r, PollingPass& result)
{
    const double sent = r.value.load();
    const auto n = setpointInteger(sent, r.decimals);
    ++result.writes;
    if (!m_link.writeRegister(static_cast<std::uint8_t>(r.deviceAddress & 0xFF),
            static_cast<std::uint16_t>(r.registerAddress & 0xFFFF), static_cast<std::uint16_t>(n & 0xFFFF)))
        return; // still pending: tried again on the next pass
    ++result.writesDone;
    // A new value may have been handed over while this one was on the line.
    // Marking done first and then looking at the value again (both in one
    // total order with the setter's "value, then written 0") never loses it:
    // either this check sees the new value, or the setter's clearing comes last.
    r.written.store(1);
    if (std::bit_cast<std::uint64_t>(r.value.load()) != std::bit_cast<std::uint64_t>(sent))
        r.written.store(0);
}

void PollingLoop::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const PollingPass p = pass(stop);
        if (stop.stop_requested())
            break;
        if (p.measured == 0)
            m_clock.sleepFor(kIdlePause, stop);
    }
}

void runPollingThread(const RunEnvironment& env, RunThreads& threads,
    const std::function<std::unique_ptr<platform::SerialPort>()>& makePort, ModbusCounters* counters,
    std::stop_token stop)
{
    const std::string port = env.settings.readString("ComPort", "");
    const long long speed = env.settings.readInt("BaudRate", 1);
    ModbusLink link(makePort ? makePort() : platform::makePosixSerialPort(), env.clock, counters);
    link.open(port, speed, env.notices);

    ChannelTable& table = env.table;
    platform::Clock& clock = env.clock;
    threads.spawn("trend", ThreadPriority::Highest,
        [&table, &clock](std::stop_token s) { TrendThread(table, clock).run(s); });

    PollingLoop(env.table, env.clock, link).run(stop);
    link.close();
}

} // namespace core
