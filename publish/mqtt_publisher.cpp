#include "publish/mqtt_publisher.h"

#include "archive/archive_writer.h"
#include "core/channel_table.h"
#include "formats/cp1251.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/notices.h"
#include "publish/ack_command.h"
#include "publish/payloads.h"
#include "publish/publisher_config.h"

using namespace std::chrono_literals;

namespace publish {

namespace {

constexpr auto kStateSaveInterval = 5s;

} // namespace

// One run's publisher thread: the session to the broker, the planner of what
// goes next, and what the broker has acknowledged.
class MqttPublisher::Run final : private MessageSink {
public:
    Run(MqttPublisher& owner, PublisherConfig config, const core::RunEnvironment& env, ForwardState acked)
        : m_owner(owner)
        , m_valuesTopic(config.topic("values"))
        , m_alarmsTopic(config.topic("alarms"))
        , m_qos(config.qos)
        , m_ackTopic(config.topic("cmd/ack"))
        , m_alarms(env.alarms)
        , m_clock(env.clock)
        , m_statePath(owner.m_options.dir / kStateFile)
        , m_acked(acked)
        , m_savedState(acked)
        , m_planner(owner.m_options.dir, owner.m_options.dir / owner.m_options.journalFile, archivedColumns(env.table),
              env.tPeriod,
              LiveFeed{owner.m_mutex, owner.m_slots, owner.m_lines, owner.m_firstWritten, owner.m_lastWritten,
                  owner.m_journalEnd},
              owner.m_backfill)
        , m_session(config, {{config.topic("meta"), metaPayload(env.table, config.station, env.tPeriod)}}, env.clock,
              env.notices, owner.m_link,
              MqttSession::Hooks{[this](std::string text) { m_owner.setError(std::move(text)); },
                  [this](Stream stream, std::int64_t position) { acknowledged(stream, position); },
                  [this](const Received& message) { commandReceived(message); }})
    {
        if (config.acceptCommands)
            m_session.subscribeOnConnect(m_ackTopic);
    }

    void run(std::stop_token stop)
    {
        if (!m_session.prepare())
            return;
        while (!stop.stop_requested()) {
            if (!m_session.open(stop))
                continue;
            const bool busy = m_session.connected() && m_planner.pass(*this, m_clock.monotonicNow());
            if (m_session.service(busy))
                m_planner.restart(m_acked);
            saveState(false);
        }
        m_session.finish();
        saveState(true);
    }

private:
    bool room() const override { return m_session.room(); }
    bool sendValues(const std::string& payload, SlotKey key) override
    {
        return m_session.publish(m_valuesTopic, payload, m_qos, false, Stream::Values, key);
    }
    // Alarms always go with QoS 1, whatever "MqttQos" says.
    bool sendLine(const std::string& payload, std::optional<std::uint64_t> end) override
    {
        return m_session.publish(m_alarmsTopic, payload, 1, false, Stream::Journal,
            end ? std::optional<std::int64_t>(static_cast<std::int64_t>(*end)) : std::nullopt);
    }

    void acknowledged(Stream stream, std::int64_t position)
    {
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
        const std::string answer = handleAckRequest(message.payload, m_alarms);
        if (!message.responseTopic.empty())
            m_session.answer(message, answer);
    }

    void saveState(bool now)
    {
        if (m_acked == m_savedState)
            return;
        const auto t = m_clock.monotonicNow();
        if (!now && t - m_lastSave < kStateSaveInterval)
            return;
        m_lastSave = t;
        if (saveForwardState(m_statePath, m_acked))
            m_savedState = m_acked;
        else
            m_owner.setError("MQTT: файл состояния \"" + m_statePath.string() + "\" не записан");
    }

    MqttPublisher& m_owner;
    const std::string m_valuesTopic;
    const std::string m_alarmsTopic;
    const int m_qos;
    const std::string m_ackTopic;
    core::AlarmBoard* const m_alarms;
    platform::Clock& m_clock;
    const std::filesystem::path m_statePath;
    ForwardState m_acked;
    ForwardState m_savedState;
    std::chrono::steady_clock::time_point m_lastSave;
    BackfillPlanner m_planner;
    MqttSession m_session; // last: it is closed before what its hooks reach goes
};

MqttPublisher::MqttPublisher(PublisherOptions options)
    : m_options(std::move(options))
{
    MqttSession::initLibrary();
}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::slotWritten(const archive::WrittenSlot& slot)
{
    const SlotKey key = slotKey(slot.date, slot.slot);
    std::lock_guard lock(m_mutex);
    if (!m_accepting)
        return;
    m_lastWritten = key;
    if (!m_firstWritten)
        m_firstWritten = key;
    m_slots.push_back({key, {slot.values.begin(), slot.values.end()}});
    if (m_slots.size() > m_options.slotQueue) {
        m_slots.pop_front();
        ++m_dropped;
    }
}

void MqttPublisher::lineLogged(const journal::JournalLine& line)
{
    const std::uint64_t length = formats::utf8ToCp1251(line.text).bytes.size() + 2;
    std::lock_guard lock(m_mutex);
    if (!m_accepting)
        return;
    LiveLine live{line.text, 0, line.fileEnd};
    if (line.fileEnd) {
        live.start = *line.fileEnd >= length ? *line.fileEnd - length : 0;
        m_journalEnd = line.fileEnd;
    }
    m_lines.push_back(std::move(live));
    if (m_lines.size() > m_options.lineQueue) {
        m_lines.pop_front();
        ++m_dropped;
    }
}

void MqttPublisher::start(const core::RunEnvironment& env, core::RunThreads& threads)
{
    ConfigRead read = readPublisherConfig(env.settings);
    {
        std::lock_guard lock(m_mutex);
        m_accepting = read.config.enabled() && read.error.empty();
        if (!m_accepting) {
            m_slots.clear();
            m_lines.clear();
        }
        m_broker = read.config.host + ":" + std::to_string(read.config.port);
        m_error = read.error.empty() ? std::string{} : "MQTT: " + read.error;
    }
    if (!read.config.enabled())
        return;
    if (!read.error.empty()) {
        env.notices.notify("MQTT: " + read.error);
        return;
    }
    ForwardState acked = loadForwardState(m_options.dir / kStateFile);
    // On the very first run nothing older than now is sent.
    if (!acked.journal)
        acked.journal = fileLength(m_options.dir / m_options.journalFile).value_or(0);
    auto run = std::make_shared<Run>(*this, std::move(read.config), env, acked);
    threads.spawn("mqtt publisher", core::ThreadPriority::Lowest, [run](std::stop_token stop) { run->run(stop); });
}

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
    if (!s.enabled && s.error.empty())
        return;
    std::string line = "MQTT: брокер " + s.broker + (s.connected ? " подключён" : " не подключён") + "; отправлено "
        + std::to_string(s.sent) + ", подтверждено " + std::to_string(s.acknowledged) + ", ждут отправки "
        + std::to_string(s.queued) + ", отброшено " + std::to_string(s.dropped) + "; дослано срезов "
        + std::to_string(s.backfilledSlots) + ", строк журнала " + std::to_string(s.backfilledLines);
    if (s.backfillDone < s.backfillTotal)
        line += "; досылка " + std::to_string(s.backfillDone) + " из " + std::to_string(s.backfillTotal) + " срезов";
    lines.push_back(std::move(line));
    if (!s.error.empty())
        lines.push_back(s.error);
}

void MqttPublisher::appendStatusBar(std::vector<std::string>& parts) const
{
    const PublisherStatus s = status();
    if (!s.enabled && s.error.empty())
        return;
    std::string part = s.connected ? "MQTT: подключено, отправлено " + std::to_string(s.sent) : "MQTT: нет связи с брокером";
    if (s.backfillDone < s.backfillTotal)
        part += ", досылка " + std::to_string(s.backfillDone) + " из " + std::to_string(s.backfillTotal);
    if (s.dropped != 0)
        part += ", отброшено " + std::to_string(s.dropped);
    parts.push_back(std::move(part));
}

} // namespace publish
