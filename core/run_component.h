// The hook through which the parts of acquisition that live outside the core
// (the archive, the alarm journal) take part in a run.
//
// A run is one stretch of acquisition between a Start that switches it on and
// the Stop (or close) that ends it. Every thread of a run is started through
// the run's RunThreads, gets the run's stop token, and is joined by the station
// before the next run starts or the program ends, so no thread of one run ever
// meets a thread of the next.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
class Notices;
class Settings;
} // namespace platform

namespace core {

class AlarmBoard;
class ChannelTable;

// Scheduling priority of a worker thread, relative to the process. Applied
// where the system allows it; an unprivileged process cannot raise priority,
// and that is not an error.
enum class ThreadPriority { Lowest, Normal, Highest };

// What every part of a run reaches. The references outlive the run.
struct RunEnvironment {
    ChannelTable& table;
    platform::Settings& settings;
    platform::Clock& clock;
    platform::Notices& notices;
    int tPeriod = 1; // the trend period read once at start-up, at least 1
    AlarmBoard* alarms = nullptr; // the station's alarm state, fed by the alarm thread
};

// The threads of one run. Safe to use from any thread of the run.
class RunThreads {
public:
    using Body = std::function<void(std::stop_token)>;

    virtual ~RunThreads() = default;

    // The run's stop request: set by Stop and by close.
    virtual std::stop_token stopToken() const = 0;

    // Starts a worker thread of the run running body(stopToken()). The station
    // joins it with the rest of the run. Returns false, and starts nothing,
    // when the run is already over.
    virtual bool spawn(std::string name, ThreadPriority priority, Body body) = 0;
};

// A part of acquisition started by every Start (the archive start thread, for
// example, is started by its component and starts the writer and alarm
// threads itself through the same RunThreads).
class RunComponent {
public:
    virtual ~RunComponent() = default;

    // Called once per run, when acquisition switches on, after every thread of
    // the previous run has ended and before the polling thread starts. Starts
    // the component's threads through threads.spawn() and returns promptly.
    virtual void start(const RunEnvironment& env, RunThreads& threads) = 0;

    // Lines the component adds to the station's status (errors, counters).
    // Called from any thread, also while a run is going on or none is.
    virtual void appendStatus(std::vector<std::string>& lines) const { (void)lines; }

    // Short texts the component adds to the window's status bar (usually a
    // digest of its status lines). Called like appendStatus().
    virtual void appendStatusBar(std::vector<std::string>& parts) const { (void)parts; }
};

} // namespace core
