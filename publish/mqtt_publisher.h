// The MQTT publisher: a part of every run of acquisition that sends the
// station's state, channel list, archive slots and journal lines to a broker.
//
//   station/<id>/state   retained: "online" on connect, "stopped" when acquisition
//                        stops; the broker's will says "offline" when the station vanishes
//   station/<id>/meta    retained: the channel list and the offset from UTC, on every
//                        connect and when the offset changes
//   station/<id>/values  one message per archive slot written
//   station/<id>/alarms  QoS 1: one message per journal line
//   station/<id>/alarm_state  retained, QoS 1: the alarm board's active alarms, on
//                        every connect and every change of the board; cleared
//                        (no alarms) when acquisition stops
//   station/<id>/live    QoS 0: every channel's value once per poll cycle while
//                        connected ("MqttLive"); a sample that cannot go is dropped
//
// Store and forward. Values and journal lines are sent only while connected.
// The last slot and the last journal line the broker acknowledged are kept in
// "mqtt.state" beside the day files; after a reconnect (or a restart) what is
// missing is read back from the day files and "alarm.LOG", oldest first and
// at a bounded rate, and then the live messages follow.
//
// Threading contract. slotWritten() is called by the archive writer thread and
// lineLogged() by any thread that writes the journal (under its lock); both only
// push onto a bounded queue under a mutex that the publisher thread holds for a
// few instructions, so they never wait on the network, and then wake the
// publisher thread, which sends at once. A full queue drops its
// oldest entries (counted); the files still hold them and the back-fill sends
// them. The alarm board and the polling passes are only looked at by the
// publisher thread between turns of its network loop (a counter each), so
// neither the alarm thread nor acquisition waits for it; whoever wires them
// calls stateChanged() when either moves, which wakes that thread at once. The publisher thread of a run owns the broker connection; status and
// counters may be read from any thread.
//
// Acknowledgement from the centre. With "MqttAcceptCommands" 1 a run also
// subscribes to station/<id>/cmd/ack and acts on each request on its own
// thread, between turns of the network loop (see ack_command.h): never on an
// acquisition thread, and never within the library's callback.
//
// The connection is an MqttSession, the choice of what to send next a
// BackfillPlanner; a run of this class joins the two and keeps "mqtt.state".
#pragma once

#include "core/run_component.h"
#include "publish/backfill_planner.h"
#include "publish/forward_store.h"
#include "publish/mqtt_session.h"
#include "platform/wake_signal.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
} // namespace platform
namespace archive {
struct WrittenSlot;
} // namespace archive
namespace journal {
struct JournalLine;
} // namespace journal

namespace publish {

struct PublisherOptions {
    std::filesystem::path dir = ".";        // day files, the journal file and the state file
    std::string journalFile = "alarm.LOG";
    std::size_t slotQueue = 600;             // live slots kept while they cannot be sent
    std::size_t lineQueue = 1000;            // live journal lines kept likewise
};

// A snapshot of what the publisher did.
struct PublisherStatus {
    bool enabled = false;     // "MqttHost" set at the last Start
    bool connected = false;
    std::string broker;       // "host:port"
    std::string error;        // the last failure, empty while none
    std::uint64_t sent = 0;          // messages handed to the broker
    std::uint64_t acknowledged = 0;  // of them, acknowledged
    std::uint64_t dropped = 0;       // live entries dropped from a full queue
    std::uint64_t connects = 0;
    std::uint64_t backfilledSlots = 0;
    std::uint64_t backfilledLines = 0;
    std::int64_t backfillDone = 0;   // slots of the current (or last) back-fill
    std::int64_t backfillTotal = 0;
    std::size_t queued = 0;          // live entries waiting
};

class MqttPublisher final : public core::RunComponent {
public:
    static constexpr const char* kStateFile = "mqtt.state";
    // A damaged state file is kept under its name with this added, for whoever looks into it.
    static constexpr const char* kDamagedSuffix = ".bad";

    explicit MqttPublisher(PublisherOptions options = {});
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The listeners of the archive writer and of the journal: whoever wires
    // them (the station's assembly) keeps the publisher alive longer than both.
    void slotWritten(const archive::WrittenSlot& slot);
    void lineLogged(const journal::JournalLine& line);
    // The count of finished polling passes: a live sample follows each step
    // of it. Set before the first start; without it nothing goes on live.
    void watchPolling(const std::atomic<std::uint64_t>& passes) { m_pollingPasses = &passes; }
    // A polling pass finished or the alarm board changed: the publisher thread
    // looks at both at once and sends a live sample or the alarm state. Any
    // thread; it never blocks.
    void stateChanged() const;

    // Reads the settings; when "MqttHost" is set, starts the publisher thread.
    void start(const core::RunEnvironment& env, core::RunThreads& threads) override;
    void appendStatus(std::vector<std::string>& lines) const override;
    void appendStatusBar(std::vector<std::string>& parts) const override;

    PublisherStatus status() const;

private:
    class Run;
    friend class Run;

    void setError(std::string text);
    ForwardState forwardStateAtStart(const core::RunEnvironment& env, int backfillDays);

    const PublisherOptions m_options;

    mutable std::mutex m_mutex; // the queues and the texts
    bool m_accepting = false;
    std::deque<LiveSlot> m_slots;
    std::deque<LiveLine> m_lines;
    std::optional<SlotKey> m_firstWritten;       // the first slot the writer reported
    std::optional<SlotKey> m_lastWritten;        // the newest one
    std::optional<std::uint64_t> m_journalEnd;   // the journal file's length after its newest line
    const platform::Clock* m_clock = nullptr;    // the run's, for the offset of a journal line
    std::string m_broker;
    std::string m_error;
    std::string m_stateNote; // what this run found wrong with the state file

    SessionCounters m_link;
    std::atomic<std::uint64_t> m_dropped{0};
    BackfillProgress m_backfill;
    const std::atomic<std::uint64_t>* m_pollingPasses = nullptr;
    const platform::WakeSignal m_wake; // raised when a slot, a journal line or a state change is queued, and on stop
};

} // namespace publish
