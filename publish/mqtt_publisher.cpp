/*
 * Feeds a broker from the acquisition run: other threads queue archive slots and journal lines,
 * and one publisher thread per run sends them. start() reads the settings, works out where sending
 * resumes and spawns the thread, whose loop opens the session, sends changed states, lets the
 * planner choose slots and lines, and services the network. What the broker acknowledges comes
 * back through the session's hook into the thread's own record, which is saved to the state file
 * from time to time. The queues and the status texts are shared under m_mutex; the wake signal
 * cuts short the thread's wait on an accepted connection.
 */
#include "publish/mqtt_publisher.h"

#include "archive/archive_writer.h"
#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "formats/day_file.h"
#include "formats/cp1251.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/notices.h"
#include "platform/posix_io.h"
#include "platform/time_zone.h"
#include "publish/ack_command.h"
#include "publish/payloads.h"
#include "publish/publisher_config.h"

#include <cerrno>
#include <cstdio>

using namespace std::chrono_literals;

namespace publish {

namespace {

// Spaces out the writes of the state file while the loop runs. A crash can lose the positions
// acknowledged since the last write, and those messages then go out again.
constexpr auto kStateSaveInterval = 5s;

// The board's active alarms, one per limit crossed.
std::vector<ActiveAlarm> activeAlarms(const core::AlarmBoard& board, const core::ChannelTable& table)
{
    std::vector<ActiveAlarm> alarms;
    // lastIndex() is itself a valid index, hence <=.
    for (int i = 0; i <= table.lastIndex(); ++i) {
        const core::ChannelAlarm a = board.channel(i);
        if (!a.active)
            continue;
        const core::ChannelRecord& r = table.at(i);
        const platform::ZonedDateTime since{a.since, a.sinceUtc};
        // The two limits are tested independently: a channel with both bits set gives two entries,
        // "high" first, with the same start time and acknowledgement.
        if (a.limits & core::kUpperLimit)
            alarms.push_back({r.code, "high", r.alarmHigh, since, a.acknowledged});
        if (a.limits & core::kLowerLimit)
            alarms.push_back({r.code, "low", r.alarmLow, since, a.acknowledged});
    }
    return alarms;
}

} // namespace

// One run's publisher thread: the session to the broker, the planner of what
// goes next, and what the broker has acknowledged.
class MqttPublisher::Run final : private MessageSink {
public:
    // The run keeps references to the table, clock and notices of env, so they must outlive the
    // thread. The session gets an empty retained list because sendStates() sends the meta and the
    // alarm state itself. config is copied into the session, not moved, since the body still reads
    // it.
    Run(MqttPublisher& owner, PublisherConfig config, const core::RunEnvironment& env, ForwardState acked)
        : m_owner(owner)
        , m_valuesTopic(config.topic("values"))
        , m_alarmsTopic(config.topic("alarms"))
        , m_metaTopic(config.topic("meta"))
        , m_alarmStateTopic(config.topic("alarm_state"))
        , m_liveTopic(config.topic("live"))
        , m_station(config.station)
        , m_stationName(config.stationName)
        , m_qos(config.qos)
        , m_ackTopic(config.topic("cmd/ack"))
        , m_table(env.table)
        , m_board(env.alarms)
        , m_pollingPasses(config.live ? owner.m_pollingPasses : nullptr)
        , m_zone(platform::timeZoneName())
        , m_clock(env.clock)
        , m_statePath(owner.m_options.dir / kStateFile)
        , m_acked(acked)
        , m_savedState(acked)
        , m_notices(env.notices)
        , m_tPeriod(env.tPeriod)
        , m_planner(owner.m_options.dir, owner.m_options.dir / owner.m_options.journalFile, archivedColumns(env.table),
              env.tPeriod,
              LiveFeed{owner.m_mutex, owner.m_slots, owner.m_lines, owner.m_firstWritten, owner.m_lastWritten,
                  owner.m_journalEnd},
              owner.m_backfill)
        , m_session(config, {}, env.clock,
              env.notices, owner.m_link,
              MqttSession::Hooks{[this](std::string text) { m_owner.setError(std::move(text)); },
                  [this](Stream stream, std::int64_t position) { acknowledged(stream, position); },
                  [this](const Received& message) { commandReceived(message); }})
    {
        // The topic is registered before the first connect; the session subscribes to it anew each
        // time the broker accepts a connection.
        if (config.acceptCommands)
            m_session.subscribeOnConnect(m_ackTopic);
    }

    void run(std::stop_token stop)
    {
        // prepare() has already reported the reason when it fails.
        if (!m_session.prepare())
            return;
        // Without this a stop could go unnoticed for a whole idle turn, 30 s / 4 = 7.5 s. If the
        // stop was requested before this line, the callback runs at once in the constructor.
        const std::stop_callback wakeOnStop(stop, [this] { m_owner.m_wake.raise(); });
        while (!stop.stop_requested()) {
            // open() also returns false in the turn that starts a connect; the next turn finds the
            // client. Between attempts it sleeps up to 200 ms itself, so this does not spin.
            if (!m_session.open(stop))
                continue;
            // An open client is not yet an accepted connection, hence the second test. The states
            // go before the planner's pass, so they get the free places in flight first.
            if (m_session.connected())
                sendStates();
            // The planner is not asked at all while disconnected. A true result shortens the next
            // network turn to 10 ms.
            const bool busy = m_session.connected() && m_planner.pass(*this, m_clock.monotonicNow());
            // True means that the broker accepted a new connection in this turn. Messages in
            // flight on the old one are forgotten by the session, so the planner starts again from
            // the last acknowledged positions, and the two resets make sendStates() send the meta
            // and the alarm state afresh.
            if (m_session.service(busy, &m_owner.m_wake, untilStateSave())) {
                m_planner.restart(m_acked);
                m_metaOffset.reset();
                m_alarmChanges.reset();
            }
            saveState(false);
        }
        // A clean stop: no alarm is active any more as far as the centre goes.
        if (m_session.connected() && m_board)
            m_session.publish(m_alarmStateTopic, alarmStatePayload(m_clock.zonedNow(), 0, 0, {}), 1, true, Stream::Other);
        // finish() sends "stopped" and waits up to 2 s for acknowledgements. These still move
        // m_acked, so the last save has to come after it.
        m_session.finish();
        saveState(true);
    }

private:
    bool room() const override { return m_session.room(); }
    bool sendValues(const std::string& payload, SlotKey key) override
    {
        // The key travels as the message's position and comes back through acknowledged(). On
        // failure the session marks the connection as lost.
        return m_session.publish(m_valuesTopic, payload, m_qos, false, Stream::Values, key);
    }
    // Alarms always go with QoS 1, whatever "MqttQos" says.
    bool sendLine(const std::string& payload, std::optional<std::uint64_t> end) override
    {
        // A line without a known end carries no position, so its acknowledgement leaves the
        // journal position where it was.
        return m_session.publish(m_alarmsTopic, payload, 1, false, Stream::Journal,
            end ? std::optional<std::int64_t>(static_cast<std::int64_t>(*end)) : std::nullopt);
    }

    // The retained meta (on every connect, and again when the offset from
    // UTC changes), the retained alarm state (on every connect and every
    // change of the board) and a live sample after every polling pass.
    void sendStates()
    {
        const platform::ZonedDateTime now = m_clock.zonedNow();
        // After a connect m_metaOffset is empty and differs from any offset. Without room nothing
        // is recorded, so the next turn tries again.
        if (m_metaOffset != now.utcOffset() && m_session.room()) {
            m_metaOffset = now.utcOffset();
            m_session.publish(m_metaTopic, metaPayload(m_table, m_station, m_tPeriod, *m_metaOffset, m_zone, m_stationName), m_qos,
                true, Stream::Other);
        }
        if (m_board && m_session.room()) {
            // The count is read before the board's contents. If it goes from 7 to 8 in between,
            // this message may already show the change, but 7 is remembered and the next turn
            // sends again; read afterwards, the change could be missed.
            const std::uint64_t changes = m_board->changes();
            if (m_alarmChanges != changes) {
                m_alarmChanges = changes;
                const core::AlarmSummary summary = m_board->summary();
                m_session.publish(m_alarmStateTopic,
                    alarmStatePayload(now, summary.active, summary.unacknowledged, activeAlarms(*m_board, m_table)), 1,
                    true, Stream::Other);
            }
        }
        if (m_pollingPasses) {
            const std::uint64_t passes = m_pollingPasses->load(std::memory_order_relaxed);
            if (passes != m_livePasses) {
                // Noted even when there is no room, so a sample that cannot go is skipped rather
                // than owed. Passes that finish between two turns, say 41 to 44, give one sample.
                m_livePasses = passes;
                if (m_session.room())
                    m_session.publish(m_liveTopic, livePayload(now, m_table), 0, false, Stream::Other);
            }
        }
    }

    void acknowledged(Stream stream, std::int64_t position)
    {
        // Called on the publisher thread, so m_acked needs no lock. The session reports in sending
        // order: if the second of three messages is acknowledged first, nothing is reported until
        // the first is too. A position therefore vouches for the messages sent before it on this
        // connection.
        if (stream == Stream::Values)
            m_acked.values = position;
        else if (stream == Stream::Journal)
            m_acked.journal = static_cast<std::uint64_t>(position);
    }

    // On the publisher thread, between two turns of the network loop: the
    // board's lock is held briefly and the journal is written as ACK writes it.
    void commandReceived(const Received& message)
    {
        if (message.topic != m_ackTopic)
            return;
        // The request is carried out even when the sender named no response topic; then just the
        // answer is left out.
        const std::string answer = handleAckRequest(message.payload, m_board);
        if (!message.responseTopic.empty())
            m_session.answer(message, answer);
    }

    // The longest wait before saveState() has something to do: what the broker
    // acknowledged is on disk within kStateSaveInterval, also on a quiet line.
    std::chrono::milliseconds untilStateSave() const
    {
        // Nothing to save means no deadline; service() cuts this down to its idle turn.
        if (m_acked == m_savedState)
            return std::chrono::milliseconds::max();
        // Rounded up, since waking a fraction early would find saveState() still refusing: 1500.3
        // ms left gives 1501. An overdue save gives a negative value, which service() raises to
        // its 10 ms minimum.
        return std::chrono::ceil<std::chrono::milliseconds>(m_lastSave + kStateSaveInterval - m_clock.monotonicNow());
    }

    // With now set the interval is ignored, but an unchanged state is still not written.
    void saveState(bool now)
    {
        if (m_acked == m_savedState)
            return;
        const auto t = m_clock.monotonicNow();
        if (!now && t - m_lastSave < kStateSaveInterval)
            return;
        // Set before the write, so a failing one is tried again after the interval and not on
        // every turn.
        m_lastSave = t;
        const int error = saveForwardState(m_statePath, m_acked);
        if (error == 0) {
            // Updated on success alone: after a failure the two states still differ, which keeps
            // the save due.
            m_savedState = m_acked;
        } else if (error == ELOOP) {
            // A link planted at the temporary name is refused, and said once.
            const std::string text = "MQTT: файл состояния \"" + m_statePath.string() + ".new\" не записан: "
                + platform::errnoText(error);
            m_owner.setError(text);
            // The status text is refreshed at each failure, the notice is given once per run.
            if (!m_linkRefusalSaid) {
                m_linkRefusalSaid = true;
                m_notices.notify(text);
            }
        } else {
            m_owner.setError("MQTT: файл состояния \"" + m_statePath.string() + "\" не записан");
        }
    }

    MqttPublisher& m_owner;
    const std::string m_valuesTopic;
    const std::string m_alarmsTopic;
    const std::string m_metaTopic;
    const std::string m_alarmStateTopic;
    const std::string m_liveTopic;
    const std::string m_station;
    const std::string m_stationName;
    const int m_qos;
    const std::string m_ackTopic;
    const core::ChannelTable& m_table;
    // Null when the run has no alarm board; no alarm state is sent then.
    core::AlarmBoard* const m_board;
    const std::atomic<std::uint64_t>* m_pollingPasses; // nothing when live is off
    const std::optional<std::string> m_zone;
    platform::Clock& m_clock;
    const std::filesystem::path m_statePath;
    // What the broker has confirmed, ahead of the file by what m_savedState lacks. Both start
    // equal, so nothing is written before the first new acknowledgement.
    ForwardState m_acked;
    ForwardState m_savedState;
    // Starts at the steady clock's epoch, so the first acknowledgement is saved without waiting
    // once that clock is past 5 s.
    std::chrono::steady_clock::time_point m_lastSave;
    platform::Notices& m_notices;
    bool m_linkRefusalSaid = false;
    std::optional<int> m_metaOffset;            // of the meta sent on this connection
    std::optional<std::uint64_t> m_alarmChanges; // the board's count at the alarm state sent on it
    // Not reset on a reconnect, unlike the two above: a new connection by itself calls for no live
    // sample.
    std::uint64_t m_livePasses = 0;
    const int m_tPeriod;
    BackfillPlanner m_planner;
    MqttSession m_session; // last: it is closed before what its hooks reach goes
};

MqttPublisher::MqttPublisher(PublisherOptions options)
    : m_options(std::move(options))
{
}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::slotWritten(const archive::WrittenSlot& slot)
{
    const SlotKey key = slotKey(slot.date, slot.slot);
    {
        std::lock_guard lock(m_mutex);
        // While no run accepts entries they are ignored and not counted as dropped.
        if (!m_accepting)
            return;
        m_lastWritten = key;
        // Set by the first accepted slot and not moved when that slot is later pushed off the
        // queue.
        if (!m_firstWritten)
            m_firstWritten = key;
        m_slots.push_back({key, {slot.values.begin(), slot.values.end()}, slot.utcOffset});
        // The new entry goes in before the trim, so with the default limit of 600 the 601st pushes
        // out the oldest and the newest stays.
        if (m_slots.size() > m_options.slotQueue) {
            m_slots.pop_front();
            ++m_dropped;
        }
    }
    // Raised after the lock is released, so the woken thread does not run straight into it.
    m_wake.raise();
}

// Queues nothing: sendStates() compares the counters itself, so several calls before its next turn
// merge into one look.
void MqttPublisher::stateChanged() const { m_wake.raise(); }

void MqttPublisher::lineLogged(const journal::JournalLine& line)
{
    // Counted in CP1251 bytes because it is subtracted from a position in the journal file; a
    // Cyrillic letter takes two bytes in UTF-8 but one here. The conversion is done before taking
    // the lock to keep the locked part short.
    const std::uint64_t length = formats::utf8ToCp1251(line.text).bytes.size() + 2;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting)
            return;
        // The offset is taken now, as the line may leave the queue after the offset has changed.
        LiveLine live{line.text, 0, line.fileEnd,
            m_clock ? std::optional<int>(m_clock->zonedNow().utcOffset()) : std::nullopt};
        if (line.fileEnd) {
            // With fileEnd 1042 and 40 bytes of text the length is 42 and the start 1000. The
            // comparison keeps the unsigned subtraction from wrapping round. A line without
            // fileEnd keeps start 0 and leaves m_journalEnd alone.
            live.start = *line.fileEnd >= length ? *line.fileEnd - length : 0;
            m_journalEnd = line.fileEnd;
        }
        m_lines.push_back(std::move(live));
        if (m_lines.size() > m_options.lineQueue) {
            m_lines.pop_front();
            ++m_dropped;
        }
    }
    m_wake.raise();
}

void MqttPublisher::start(const core::RunEnvironment& env, core::RunThreads& threads)
{
    ConfigRead read = readPublisherConfig(env.settings);
    {
        std::lock_guard lock(m_mutex);
        // Accepting begins before the thread exists, so what is written while the state file is
        // being read already waits in the queues.
        m_accepting = read.config.enabled() && read.error.empty();
        m_clock = &env.clock;
        // Entries left from an earlier run are discarded if this one will not send; otherwise they
        // stay queued.
        if (!m_accepting) {
            m_slots.clear();
            m_lines.clear();
        }
        m_broker = read.config.host + ":" + std::to_string(read.config.port);
        m_error = read.error.empty() ? std::string{} : "MQTT: " + read.error;
        m_stateNote.clear();
    }
    if (!read.config.enabled())
        return;
    // A host is set but the settings are faulty: this is announced and no thread starts.
    if (!read.error.empty()) {
        env.notices.notify("MQTT: " + read.error);
        return;
    }
    ForwardState acked = forwardStateAtStart(env, read.config.backfillDays);
    // The back-fill days were read above, before config is moved away. The thread's function
    // shares ownership of the Run, which must live on after start() returns.
    auto run = std::make_shared<Run>(*this, std::move(read.config), env, acked);
    threads.spawn("mqtt publisher", core::ThreadPriority::Lowest, [run](std::stop_token stop) { run->run(stop); });
}

// What the broker holds as far as the state file tells. A damaged file is
// kept aside (said once) and, like a missing one, the day files of the last
// backfillDays days and the journal lines of those days are sent again: a
// slot twice is better than a day never sent.
ForwardState MqttPublisher::forwardStateAtStart(const core::RunEnvironment& env, int backfillDays)
{
    const std::filesystem::path statePath = m_options.dir / kStateFile;
    const std::filesystem::path journalPath = m_options.dir / m_options.journalFile;
    const platform::LocalDateTime now = env.clock.now();
    const archive::CivilDate today{now.year, now.month, now.day};
    // Integer division gives the slot number for the current time: with a period of 60 s, 3630 s
    // into the day gives 60. The period must not be zero.
    const SlotKey latest = slotKey(today, now.secondsOfDay() / env.tPeriod);
    StateRead read = loadForwardState(statePath, env.tPeriod, latest);
    std::string said;
    if (read.kind == StateRead::Kind::Damaged) {
        std::filesystem::path aside = statePath;
        // += extends the file name itself, giving "mqtt.state.bad"; /= would make a path below it.
        aside += kDamagedSuffix;
        said = "MQTT: файл состояния \"" + statePath.string() + "\" повреждён (" + read.problem + ")";
        // rename() replaces a file already kept under that name, so the latest damaged one
        // remains.
        if (::rename(statePath.c_str(), aside.c_str()) == 0)
            said += " и сохранён как \"" + aside.string() + "\"";
        else
            said += " и не переименован: " + platform::errnoText(errno);
    }
    if (read.kind == StateRead::Kind::Read) {
        // On the very first run nothing older than now is sent.
        if (!read.state.journal)
            read.state.journal = fileLength(journalPath).value_or(0);
    } else if (backfillDays == 0) {
        // Starts at the journal's present end, so that older lines are not sent. A journal that
        // does not exist yet counts as length 0, and its first line will go.
        read.state.journal = fileLength(journalPath).value_or(0);
        if (!said.empty())
            said += "; досылается только этот запуск";
    } else {
        // Today is one of the days: with 3 days and day number 20000 the window starts at 19998.
        // Multiplying a day number by kMaxDaySlots makes a key of that day, which keyDate() turns
        // back into a date.
        const std::int64_t firstDay = platform::daysFromCivil(today.year, today.month, today.day) - (backfillDays - 1);
        const archive::CivilDate from = keyDate(firstDay * formats::kMaxDaySlots);
        // The last slot of the day before: the next one is the window's first.
        read.state.values = slotKey(keyDate((firstDay - 1) * formats::kMaxDaySlots), formats::periodsPerDay(env.tPeriod));
        // The journal's window opens on the same date as that of the slots.
        read.state.journal = firstLineOnOrAfter(journalPath, from);
        if (!said.empty()) {
            char date[16];
            std::snprintf(date, sizeof date, "%02d.%02d.%04d", from.day, from.month, from.year);
            said += std::string("; досылаются архив и журнал с ") + date;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_stateNote = said;
    }
    // Announced after the lock is released, so that threads queuing entries or reading the status
    // do not wait for the notice.
    if (!said.empty())
        env.notices.notify(said);
    // Nothing is written to disk here; the run saves a state once the broker has acknowledged
    // something beyond this one.
    return read.state;
}

// An empty text clears the error, which the session does whenever the broker accepts a connection.
void MqttPublisher::setError(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_error = std::move(text);
}

PublisherStatus MqttPublisher::status() const
{
    PublisherStatus s;
    {
        std::lock_guard lock(m_mutex);
        s.enabled = m_accepting;
        s.broker = m_broker;
        s.error = m_error;
        s.queued = m_slots.size() + m_lines.size();
    }
    // These counters are atomics read one by one outside the lock, so the snapshot is not of a
    // single moment: sent and queued may differ by an entry in passing.
    s.connected = m_link.connected.load();
    s.sent = m_link.sent.load();
    s.acknowledged = m_link.acknowledged.load();
    s.dropped = m_dropped.load();
    s.connects = m_link.connects.load();
    s.backfilledSlots = m_backfill.slotsSent.load();
    s.backfilledLines = m_backfill.linesSent.load();
    s.backfillDone = m_backfill.done.load();
    s.backfillTotal = m_backfill.total.load();
    return s;
}

void MqttPublisher::appendStatus(std::vector<std::string>& lines) const
{
    const PublisherStatus s = status();
    // A publisher that is switched off stays silent, but one kept from starting by faulty settings
    // still shows its error.
    if (!s.enabled && s.error.empty())
        return;
    std::string line = "MQTT: брокер " + s.broker + (s.connected ? " подключён" : " не подключён") + "; отправлено "
        + std::to_string(s.sent) + ", подтверждено " + std::to_string(s.acknowledged) + ", ждут отправки "
        + std::to_string(s.queued) + ", отброшено " + std::to_string(s.dropped) + "; дослано срезов "
        + std::to_string(s.backfilledSlots) + ", строк журнала " + std::to_string(s.backfilledLines);
    // Shown just while a back-fill is under way.
    if (s.backfillDone < s.backfillTotal)
        line += "; досылка " + std::to_string(s.backfillDone) + " из " + std::to_string(s.backfillTotal) + " срезов";
    lines.push_back(std::move(line));
    if (!s.error.empty())
        lines.push_back(s.error);
    // status() has released this mutex by now; it is not recursive, so it must not be held across
    // that call.
    std::lock_guard lock(m_mutex);
    if (!m_stateNote.empty())
        lines.push_back(m_stateNote);
}

void MqttPublisher::appendStatusBar(std::vector<std::string>& parts) const
{
    const PublisherStatus s = status();
    if (!s.enabled && s.error.empty())
        return;
    // The bar has no room for the error text: without a connection it says just that, and the sent
    // count is left out.
    std::string part = s.connected ? "MQTT: подключено, отправлено " + std::to_string(s.sent) : "MQTT: нет связи с брокером";
    if (s.backfillDone < s.backfillTotal)
        part += ", досылка " + std::to_string(s.backfillDone) + " из " + std::to_string(s.backfillTotal);
    // Zero drops are not mentioned, unlike in appendStatus().
    if (s.dropped != 0)
        part += ", отброшено " + std::to_string(s.dropped);
    parts.push_back(std::move(part));
}

} // namespace publish
