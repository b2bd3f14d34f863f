// The polling loop: gives every measured channel a fresh value from the
// built-in signal generator and writes pending set-points to their controllers.
//
// Threading: the loop is the only writer of `value` of measured channels and
// the one that sets `written` back to 1; the set-point component stores a new
// value and clears `written` from another thread (see pass()).
#pragma once

#include "core/channel_table.h"
#include "core/modbus/link_event.h"
#include "core/modbus/rtu_transport.h"
#include "core/modbus/slave_health.h"
#include "core/run_component.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform {
class Clock;
}

namespace core {

// The signal generator: a sine over the seconds of the hour, one radian of
// phase per channel index, 200 … 800 as a signed 16-bit raw value.
inline constexpr double kGeneratorRate = 0.03977920947572593; // radians per second
inline constexpr double kGeneratorAmplitude = 300.0;
inline constexpr double kGeneratorOffset = 500.0;

std::int16_t generatorRaw(int secondsOfHour, int channel);
// The engineering value: a discrete channel shows 1 for any raw above 0; an
// analog one shows raw / 10^decimals.
double generatorValue(int secondsOfHour, int channel, bool discrete, int decimals);

struct PollingPass {
    int measured = 0;    // measured channels given a value
    int writes = 0;      // set-point writes tried
    int writesDone = 0;  // of them, successful
    bool stopped = false; // the pass was cut short by the stop request
};

class PollingLoop {
public:
    // Pause before each measured channel.
    static constexpr std::chrono::milliseconds kChannelPause{100};
    // Pause after a pass that paused for no channel, so that a table without
    // measured channels does not keep a core busy.
    static constexpr std::chrono::milliseconds kIdlePause{100};

    PollingLoop(ChannelTable& table, platform::Clock& clock, ModbusLink& link);

    // Visits channels 0 … lastIndex once, reading lastIndex anew at each step.
    // A stop request that wakes a pause ends the pass at once.
    PollingPass pass(std::stop_token stop = {});

    // Passes until stop is requested, tested after each pass; each finished
    // pass adds one to passes (when given), which a watchdog reads, and then
    // calls finished (when set).
    void run(std::stop_token stop, std::atomic<std::uint64_t>* passes = nullptr,
        const std::function<void()>& finished = {});

private:
    ChannelTable& m_table;
    platform::Clock& m_clock;
    ModbusLink& m_link;
};

// What the polling threads of every run report into; owned by the station.
struct PollingShared {
    ModbusCounters* serial = nullptr; // the serial line
    ModbusCounters* lan = nullptr;    // the Modbus TCP connection
    SlaveHealth* slaves = nullptr;    // per slave, in modbus mode
    LinkJournal journal;              // lines when a slave stops and starts answering
    LinkEvents linkEvents;            // the serial line and the TCP connection: opened, lost, back
    SetpointRefusals setpointRefusals; // a controller refused to give back a set-point
    std::function<void()> passFinished; // after each pass of the serial line's polling; may be empty
};

// The polling thread of a run: opens the link with "ComPort" and "BaudRate"
// from the settings (a failure is reported and the run goes on), starts the
// trend thread, polls until stopped, closes the link. With "Source" =
// "modbus" the measured channels are read from their controllers: those of
// register class "Lan" by a thread of its own over Modbus TCP to "LanHost" /
// "LanPort", the others on the serial line; otherwise the generator gives them.
void runPollingThread(const RunEnvironment& env, RunThreads& threads,
    const std::function<std::unique_ptr<platform::SerialPort>()>& makePort, const PollingShared& shared,
    std::stop_token stop);

// The modbus side of the polling thread, on an opened link: the serial
// poller runs here, the TCP one on a thread of the run.
void runModbusPolling(const RunEnvironment& env, RunThreads& threads, ModbusLink& link, const PollingShared& shared,
    std::stop_token stop);

} // namespace core
