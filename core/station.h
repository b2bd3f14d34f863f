// The station: Orvello's acquisition without its window. It owns the channel
// table and the screen list for the whole program, runs start-up, the Start
// toggle and close, and starts the threads of every run.
//
// Threading contract. startUp(), start(), stop(), toggleStart() and close()
// are called from one thread (the user-interface thread, or the headless
// command loop). setSetpoint(), status() and the table may be used from any
// thread. Each run has its own stop request; a run starts only after every
// thread of the run before it has ended, so a new link always finds the port
// free.
#pragma once

#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "core/modbus/decoding.h"
#include "core/modbus/protocol.h"
#include "core/modbus/slave_health.h"
#include "core/run_component.h"
#include "formats/display_file.h"
#include "platform/serial_port.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class Notices;
class Settings;
} // namespace platform

namespace core {

class RunThreadGroup;

// What the status line of a window or the headless "status" command shows.
struct StationStatus {
    bool running = false;
    int tPeriod = 1;
    int channels = 0;           // lastIndex + 1
    int pendingWrites = 0;      // set-point channels with written 0
    bool portOpen = false;      // the current run's port
    std::uint64_t transactions = 0;
    std::uint64_t successes = 0;
    std::uint64_t portNotOpen = 0;
    std::uint64_t writeFailures = 0;
    std::uint64_t noReply = 0;
    std::uint64_t crcFailures = 0;
    std::uint64_t notEcho = 0;
    std::uint64_t exceptions = 0;
    std::uint64_t badReplies = 0;
    bool portLost = false;      // the line hung up and is being opened again
    // Modbus TCP, when some channel is of register class "Lan".
    bool lanUsed = false;
    bool lanConnected = false;
    std::uint64_t lanTransactions = 0;
    std::uint64_t lanSuccesses = 0;
    std::vector<SlaveStatus> slaves; // in modbus mode, one per controller read
    std::uint64_t pollOverruns = 0;  // read cycles longer than their period
    std::vector<std::string> componentLines; // from the run components
    std::vector<std::string> componentStatusBar; // from the run components, for the status bar
};

class Station {
public:
    using PortFactory = std::function<std::unique_ptr<platform::SerialPort>()>;

    // Closing waits at least this long for the threads to end.
    static constexpr std::chrono::milliseconds kMinCloseWait{3000};

    // ports makes the serial port of each run (a POSIX port when empty).
    Station(platform::Settings& settings, platform::Clock& clock, platform::Notices& notices,
        PortFactory ports = {});
    // Closes (stops and joins every thread) if close() was not called.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // A part started by every Start, in the order added. Before startUp().
    // The component must outlive the station.
    void addComponent(RunComponent& component);

    // Start-up: reads "T_period" once (below 1 counts as 1), loads "chanel.bas"
    // and "display.dat" from dir (screens of 42 slots), then performs Start
    // when "Start_ON" is non-zero. Returns the problems met while loading, one
    // line each (empty when none); a missing file leaves its part empty and
    // start-up goes on. Only once, before any run.
    std::vector<std::string> startUp(const std::filesystem::path& dir = ".");

    // The Start command: switches acquisition on (writes "Start_ON" 1) or off
    // (writes "Start_ON" 0, asks the run's threads to stop and ends every
    // alarm on the board: nothing is in alarm while nothing is measured).
    void toggleStart();
    // Switch on, or off, only when acquisition is in the other state.
    void start();
    void stop();
    bool running() const { return m_running.load(); }

    // Stops every thread without writing "Start_ON" and waits for them, at
    // least kMinCloseWait or wait if longer. Returns false when some thread
    // was still running at the end of the wait (the destructor then waits on).
    bool close(std::chrono::milliseconds wait = kMinCloseWait);

    // Waits up to wait for every thread of every run to end, stopping
    // nothing. True when none is left.
    bool waitForThreads(std::chrono::milliseconds wait);

    // Hands a new value to set-point channel i; the polling loop writes it to
    // the controller. Returns an empty text when taken, otherwise the reason
    // it was refused (the station's language).
    std::string setSetpoint(int channel, double value);

    // The alarm state every page and command shows and acknowledges.
    AlarmBoard& alarms() { return m_alarms; }
    const AlarmBoard& alarms() const { return m_alarms; }
    ChannelTable& table() { return m_table; }
    const ChannelTable& table() const { return m_table; }
    // The display screens in file order; never changed after start-up.
    const formats::ScreenSet& screens() const { return m_screens; }
    int tPeriod() const { return m_tPeriod; }
    platform::Settings& settings() { return m_settings; }
    platform::Clock& clock() { return m_clock; }
    platform::Notices& notices() { return m_notices; }
    const ModbusCounters& modbusCounters() const { return m_counters; }

    StationStatus status() const;

    // Where the lines "нет связи с устройством N" and "связь с устройством N
    // восстановлена" go. Before the first Start.
    void setLinkJournal(LinkJournal journal) { m_linkJournal = std::move(journal); }
    // Called on the polling thread after every pass of the serial line's
    // polling, right after pollingPasses grows: fresh values are in the table.
    // Quick, and before the first Start.
    void setPassListener(std::function<void()> listener) { m_passListener = std::move(listener); }
    const SlaveHealth& slaveHealth() const { return m_slaveHealth; }

private:
    void startRun();
    void reapFinishedRuns();

    platform::Settings& m_settings;
    platform::Clock& m_clock;
    platform::Notices& m_notices;
    PortFactory m_ports;
    ChannelTable m_table;
    AlarmBoard m_alarms;
    formats::ScreenSet m_screens;
    int m_tPeriod = 1;
    RunEnvironment m_env;
    std::vector<RunComponent*> m_components;
    ModbusCounters m_counters;
    ModbusCounters m_lanCounters;
    SlaveHealth m_slaveHealth;
    LinkJournal m_linkJournal;
    std::function<void()> m_passListener;
    std::atomic<bool> m_running{false};
    // The runs whose threads may still be alive; the last one is the current
    // run while running.
    std::vector<std::shared_ptr<RunThreadGroup>> m_runs;
};

} // namespace core
