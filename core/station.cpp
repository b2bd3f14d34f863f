/*
 * Switches acquisition on and off and answers for its state. Each start adds a thread group to the
 * list of runs; the group's first thread waits for the run before it, then starts the components
 * and at last the polling thread. A stop only sets the request and returns, so a stopped run can
 * stay in the list until the next start or close finds it finished. Set-points are checked here
 * and handed to the channel table, from which polling sends them, and the status is put together
 * from shared counters without stopping any thread.
 */
#include "core/station.h"

#include "core/channel_table_load.h"
#include "core/link_wording.h"
#include "core/polling_loop.h"
#include "core/run_threads.h"
#include "platform/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace core {

using namespace std::chrono_literals;

// An empty factory selects the POSIX serial port. The run environment refers to members of this
// object, so they must stay at their addresses while a run uses them.
Station::Station(platform::Settings& settings, platform::Clock& clock, platform::Notices& notices, PortFactory ports)
    : m_settings(settings)
    , m_clock(clock)
    , m_notices(notices)
    , m_ports(ports ? std::move(ports) : PortFactory(&platform::makePosixSerialPort))
    , m_alarms(clock)
    , m_env{m_table, m_settings, m_clock, m_notices, 1, &m_alarms}
{
}

Station::~Station()
{
    // This wait is bounded, so threads may still be using the members afterwards; the list has to
    // be emptied before those are destroyed.
    close();
    m_runs.clear(); // waits for any thread that outlived the bounded wait
}

void Station::addComponent(RunComponent& component)
{
    // Only the address is kept, so the component must outlive the station. Components start and
    // report in the order they were added, and a run walks this list without a lock, so add them
    // before starting.
    m_components.push_back(&component);
}

std::vector<std::string> Station::startUp(const std::filesystem::path& dir)
{
    std::vector<std::string> problems;
    // Tests the list and not the running flag, because a stopped run may still have threads
    // reading the table that would be reloaded.
    if (!m_runs.empty()) {
        problems.push_back("start-up while a run is going on: skipped");
        return problems;
    }
    m_tPeriod = effectiveTPeriod(m_settings.readInt("T_period", 1));
    // The environment holds its own copy of the period, so it must be set before a run can start
    // below.
    m_env.tPeriod = m_tPeriod;

    const ChannelTableLoad channels
        = loadChannelTable(m_table, m_tPeriod, (dir / formats::kChannelBaseFileName).string());
    // A failed load is reported but does not end start-up; the screens are still read and
    // acquisition may still begin.
    if (!channels.ok())
        problems.push_back(channels.error);

    formats::DisplayLoad display
        = formats::readDisplayFile((dir / formats::kDisplayFileName).string(), formats::kStationScreenCapacity);
    if (!display.ok())
        problems.push_back(display.error);
    for (auto& w : display.warnings)
        problems.push_back(std::move(w));
    m_screens = std::move(display.screens);

    // The setting remembers the last start or stop. Closing the station leaves it alone, so a
    // station closed while running starts again by itself.
    if (m_settings.readInt("Start_ON", 0) != 0)
        toggleStart();
    return problems;
}

void Station::toggleStart()
{
    if (m_running) {
        m_running = false;
        m_settings.writeInt("Start_ON", 0);
        // Each thread of the run ends at its next test of the stop request;
        // nothing waits for them here.
        if (!m_runs.empty())
            m_runs.back()->requestStop();
        m_alarms.clearAll();
    } else {
        m_running = true;
        m_settings.writeInt("Start_ON", 1);
        startRun();
    }
}

void Station::start()
{
    if (!m_running)
        toggleStart();
}

void Station::stop()
{
    if (m_running)
        toggleStart();
}

void Station::startRun()
{
    // Drops finished runs first, so that the last one left, if any, is the one to wait for.
    reapFinishedRuns();
    std::shared_ptr<RunThreadGroup> previous = m_runs.empty() ? nullptr : m_runs.back();
    auto run = std::make_shared<RunThreadGroup>();
    m_runs.push_back(run);
    // A plain pointer, because a shared one held by the group's own thread would keep the group
    // alive. It stays valid since the group joins its threads before it goes.
    RunThreadGroup* self = run.get();

    // The run begins on a thread of its own, so that the caller never waits
    // for the previous run to wind down.
    self->spawn("run start", ThreadPriority::Normal, [this, self, previous](std::stop_token stop) mutable {
        // The previous run must be over before this one starts: its link
        // still holds the serial port until its polling thread has ended.
        if (previous) {
            // Waits in slices of 50 ms so that a stop given to this new run is noticed meanwhile.
            while (!previous->waitFinished(50ms))
                if (stop.stop_requested())
                    break;
            previous.reset();
        }
        if (stop.stop_requested())
            return;
        // Undoes the clearing done by the last stop, before any component can feed alarms.
        m_alarms.resume();
        for (RunComponent* c : m_components)
            c->start(m_env, *self);
        // Spawned while this thread still counts as active, so the group cannot look finished
        // between the two.
        self->spawn("polling", ThreadPriority::Highest, [this, self](std::stop_token s) {
            runPollingThread(m_env, *self, m_ports,
                {&m_counters, &m_lanCounters, &m_slaveHealth, m_linkJournal, linkEventNotices(m_notices),
                    setpointRefusalNotices(m_notices), m_passListener},
                s);
        });
    });
}

void Station::reapFinishedRuns()
{
    std::erase_if(m_runs, [](const std::shared_ptr<RunThreadGroup>& r) { return r->finished(); });
}

bool Station::close(std::chrono::milliseconds wait)
{
    m_running = false;
    for (auto& r : m_runs)
        r->requestStop();
    m_alarms.clearAll();
    // A shorter wait is raised to the minimum. On false, the unfinished runs stay in the list for
    // a later call or the destructor.
    return waitForThreads(std::max(wait, kMinCloseWait));
}

bool Station::waitForThreads(std::chrono::milliseconds wait)
{
    // One deadline is shared by the runs, so several slow ones do not add up their waits.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool all = true;
    for (auto& r : m_runs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait stands before the && so that each run is still checked after an earlier one has
        // failed. A time already used up becomes 0, which tests without waiting.
        all = r->waitFinished(std::max(left, 0ms)) && all;
    }
    if (all)
        m_runs.clear();
    return all;
}

namespace {

std::string decimalText(double v)
{
    char buf[64];
    // Gives at most six significant digits: 1234567 reads 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

// Returns an empty text when the value is accepted and otherwise the reason for the operator.
// Accepted means pending: the controller gets the value in a later polling pass.
std::string Station::setSetpoint(int channel, double value)
{
    if (!m_table.contains(channel)) {
        if (m_table.count() == 0)
            return "Нет канала " + std::to_string(channel) + ": каналы не загружены";
        return "Нет канала " + std::to_string(channel) + ": загружены каналы 0–" + std::to_string(m_table.lastIndex());
    }
    ChannelRecord& r = m_table.at(channel);
    if (r.measured != 0)
        return "Канал " + std::to_string(channel) + " (" + r.code
            + ") измеряемый: его значение даёт опрос, задать можно только уставку";
    // Turns away NaN and infinities before the value is scaled to a register.
    if (!std::isfinite(value))
        return "Значение уставки должно быть числом";
    // The limit applies to the scaled value: with 2 decimals 655.35 becomes 65535 and fits, while
    // 655.36 would need 65536.
    if (!setpointRegisterValue(value, r.decimals))
        return "Значение " + decimalText(value) + " не помещается в регистр контроллера (от -32768 до 65535 в единицах последнего знака)";
    m_table.handOverSetpoint(channel, value);
    return {};
}

StationStatus Station::status() const
{
    StationStatus s;
    s.running = m_running;
    s.tPeriod = m_tPeriod;
    s.channels = m_table.count();
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        const ChannelRecord& r = m_table.at(i);
        // The same condition that makes polling send a set-point: not measured, and not yet
        // confirmed as written.
        if (r.measured == 0 && r.written.load(std::memory_order_relaxed) == 0)
            ++s.pendingWrites;
    }
    // Each counter is read by itself, so during a run the totals may be a transaction apart from
    // one another.
    auto get = [](const std::atomic<std::uint64_t>& c) { return c.load(std::memory_order_relaxed); };
    s.portOpen = m_counters.portOpen.load(std::memory_order_relaxed);
    s.transactions = get(m_counters.transactions);
    s.successes = get(m_counters.successes);
    s.portNotOpen = get(m_counters.portNotOpen);
    s.writeFailures = get(m_counters.writeFailures);
    s.noReply = get(m_counters.noReply);
    s.crcFailures = get(m_counters.crcFailures);
    s.notEcho = get(m_counters.notEcho);
    s.exceptions = get(m_counters.exceptions);
    s.badReplies = get(m_counters.badReplies);
    s.portLost = m_counters.portLost.load(std::memory_order_relaxed);
    s.slaves = m_slaveHealth.snapshot();
    s.pollOverruns = m_slaveHealth.overruns.load(std::memory_order_relaxed);
    s.lanTransactions = get(m_lanCounters.transactions);
    s.lanSuccesses = get(m_lanCounters.successes);
    s.lanConnected = m_lanCounters.portOpen.load(std::memory_order_relaxed);
    // Works on the snapshot taken above, so the flag agrees with the slave list in the same
    // status.
    s.lanUsed = std::any_of(s.slaves.begin(), s.slaves.end(), [](const SlaveStatus& x) { return x.lan; });
    for (const RunComponent* c : m_components) {
        c->appendStatus(s.componentLines);
        c->appendStatusBar(s.componentStatusBar);
    }
    return s;
}

} // namespace core
