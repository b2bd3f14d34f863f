#include "publish/mqtt_publisher.h"

#include "archive/archive_writer.h"
#include "core/channel_table.h"
#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "journal/logbook.h"
#include "platform/clock.h"
#include "platform/notices.h"
#include "publish/payloads.h"
#include "publish/publisher_config.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

namespace publish {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr auto kConnectTimeout = 10s;
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{5000};
constexpr auto kStateSaveInterval = 5s;
constexpr auto kStopFlushWait = 2s;
// The back-fill sends at most this many messages of each kind per batch, a
// batch every 50 ms: 200 a second.
constexpr int kBackfillPerPass = 10;
constexpr auto kBackfillPause = 50ms;
constexpr std::int64_t kBackfillSlotsPerRead = 256;
constexpr std::size_t kBackfillBytesPerRead = 64 * 1024;
// Messages handed to the library and not yet acknowledged; beyond this the
// rest waits in the publisher's own queue.
constexpr std::size_t kMaxInFlight = 100;
constexpr int kLoopMsIdle = 200;
constexpr int kLoopMsBusy = 50;

std::once_flag g_libraryInit;

std::string refusalText(int rc)
{
    switch (rc) {
    case 1:
        return "брокер не принял версию протокола";
    case 2:
        return "брокер отклонил идентификатор клиента";
    case 3:
        return "брокер временно не принимает подключения";
    case 4:
        return "брокер отказал: неверное имя пользователя или пароль";
    case 5:
        return "брокер отказал: нет права на подключение (имя пользователя или пароль)";
    default:
        return "брокер отказал в подключении (код " + std::to_string(rc) + ")";
    }
}

std::string libraryErrorText(int rc)
{
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        return "соединение закрыто брокером";
    case MOSQ_ERR_ERRNO:
        return std::strerror(errno);
    case MOSQ_ERR_TLS:
        return "ошибка TLS (сертификат брокера не принят или соединение не защищено)";
    case MOSQ_ERR_CONN_LOST:
        return "соединение потеряно";
    case MOSQ_ERR_NO_CONN:
        return "нет соединения";
    case MOSQ_ERR_EAI:
        return "адрес брокера не найден";
    default:
        return mosquitto_strerror(rc);
    }
}

bool allMarkers(std::span<const float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return v == formats::kNoValueMarker; });
}

} // namespace

// One run's publisher thread: the connection, what is in flight and what the
// broker has acknowledged.
class MqttPublisher::Run {
public:
    Run(MqttPublisher& owner, PublisherConfig config, const core::RunEnvironment& env, ForwardState acked)
        : m_owner(owner)
        , m_config(std::move(config))
        , m_env(env)
        , m_columns(archivedColumns(env.table))
        , m_reader(owner.m_options.dir, static_cast<int>(m_columns.size()), env.tPeriod)
        , m_journalPath(owner.m_options.dir / owner.m_options.journalFile)
        , m_statePath(owner.m_options.dir / kStateFile)
        , m_acked(acked)
        , m_savedState(acked)
    {
    }
    ~Run() { dropClient(); }

    void run(std::stop_token stop)
    {
        if (!m_config.passwordFile.empty()) {
            std::string error;
            m_password = readPasswordFile(m_config.passwordFile, error);
            if (!m_password) {
                say("MQTT: " + error);
                return;
            }
        }
        // A failed connect, the first one included, is tried again after 1 s,
        // then 2 s, 4 s and every 5 s.
        auto nextAttempt = m_env.clock.monotonicNow();
        std::chrono::milliseconds retry = kFirstRetry;
        auto retryLater = [&] {
            nextAttempt = m_env.clock.monotonicNow() + retry;
            retry = std::min(retry * 2, kLongestRetry);
        };
        while (!stop.stop_requested()) {
            if (!m_mosq) {
                const auto now = m_env.clock.monotonicNow();
                if (now < nextAttempt) {
                    m_env.clock.sleepFor(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt - now),
                                             std::chrono::milliseconds(kLoopMsIdle)),
                        stop);
                } else if (!connect()) {
                    retryLater();
                }
                continue;
            }
            bool busy = false;
            if (m_connected)
                busy = sendPending();
            const int rc = mosquitto_loop(m_mosq, busy ? kLoopMsBusy : kLoopMsIdle, 1);
            if (m_connackArrived && rc == MOSQ_ERR_SUCCESS)
                begin();
            if (m_refused) {
                fail(refusalText(*m_refused), true);
            } else if (rc != MOSQ_ERR_SUCCESS || m_lost) {
                fail(m_connected ? "связь с брокером потеряна: " + libraryErrorText(rc)
                                 : "брокер " + m_owner.m_broker + " недоступен: " + libraryErrorText(rc),
                    false);
            } else if (!m_connected && m_env.clock.monotonicNow() > m_connectDeadline) {
                fail("брокер " + m_owner.m_broker + " не ответил на подключение", false);
            }
            if (!m_mosq)
                retryLater();
            else if (m_connected)
                retry = kFirstRetry;
            saveState(false);
        }
        finish();
        saveState(true);
    }

private:
    enum class Stream { Values, Journal, Other };
    struct InFlight {
        int mid = 0;
        Stream stream = Stream::Other;
        std::int64_t position = 0; // the slot key, or the journal offset after the line
        bool hasPosition = false;
        bool acknowledged = false;
    };

    static void onConnect(mosquitto*, void* self, int rc) { static_cast<Run*>(self)->connected(rc); }
    static void onDisconnect(mosquitto*, void* self, int) { static_cast<Run*>(self)->m_lost = true; }
    static void onPublish(mosquitto*, void* self, int mid) { static_cast<Run*>(self)->acknowledged(mid); }

    void say(const std::string& text)
    {
        m_owner.setError(text);
        if (!m_said) {
            m_said = true;
            m_env.notices.notify(text);
        }
    }

    bool connect()
    {
        m_mosq = mosquitto_new(("orvello-" + m_config.station).c_str(), true, this);
        if (!m_mosq) {
            m_owner.setError("MQTT: клиент не создан");
            return false;
        }
        m_connected = false;
        m_lost = false;
        m_connackArrived = false;
        m_refused.reset();
        m_inFlight.clear();
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m_mosq, &Run::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &Run::onDisconnect);
        mosquitto_publish_callback_set(m_mosq, &Run::onPublish);
        const std::string stateTopic = m_config.topic("state");
        mosquitto_will_set(m_mosq, stateTopic.c_str(), 7, "offline", m_config.qos, true);
        if (!m_config.user.empty())
            mosquitto_username_pw_set(m_mosq, m_config.user.c_str(), m_password ? m_password->c_str() : nullptr);
        if (m_config.tls) {
            const char* caFile = m_config.caFile.empty() ? nullptr : m_config.caFile.c_str();
            const char* caPath = caFile ? nullptr : "/etc/ssl/certs";
            if (const int rc = mosquitto_tls_set(m_mosq, caFile, caPath, nullptr, nullptr, nullptr);
                rc != MOSQ_ERR_SUCCESS) {
                fail("TLS не настроен (MqttCaFile \"" + m_config.caFile + "\"): " + libraryErrorText(rc), true);
                return false;
            }
        }
        const int rc = mosquitto_connect_async(m_mosq, m_config.host.c_str(), m_config.port, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail("брокер " + m_owner.m_broker + " недоступен: " + libraryErrorText(rc), false);
            return false;
        }
        m_connectDeadline = m_env.clock.monotonicNow() + kConnectTimeout;
        return true;
    }

    // The library's callbacks only take note: publishing from within one
    // would take the library's locks in another order than a publish does.
    void connected(int rc)
    {
        if (rc != 0)
            m_refused = rc;
        else
            m_connackArrived = true;
    }

    void begin()
    {
        m_connackArrived = false;
        m_connected = true;
        m_said = false;
        m_owner.m_connected = true;
        ++m_owner.m_connects;
        m_owner.setError({});
        // What was in flight on the last connection went with it: send again
        // from what the broker acknowledged.
        m_valuesSent = m_acked.values;
        if (!m_valuesSent) {
            // Nothing acknowledged ever: the first slot of this program is
            // where the values begin, also when the queue has dropped it.
            std::lock_guard lock(m_owner.m_mutex);
            if (m_owner.m_firstWritten)
                m_valuesSent = *m_owner.m_firstWritten - 1;
        }
        m_journalSent = m_acked.journal;
        if (m_journalSent && m_journalSent > fileLength(m_journalPath).value_or(0))
            m_journalSent = 0; // the journal file was replaced
        m_valuesFrom = m_valuesTo = 0;
        m_journalFrom = m_journalTo = 0;
        publish(m_config.topic("state"), "online", m_config.qos, true, Stream::Other);
        publish(m_config.topic("meta"), metaPayload(m_env.table, m_config.station, m_env.tPeriod), m_config.qos, true,
            Stream::Other);
    }

    void acknowledged(int mid)
    {
        for (InFlight& f : m_inFlight)
            if (f.mid == mid)
                f.acknowledged = true;
        while (!m_inFlight.empty() && m_inFlight.front().acknowledged) {
            const InFlight& f = m_inFlight.front();
            if (f.hasPosition && f.stream == Stream::Values)
                m_acked.values = f.position;
            else if (f.hasPosition && f.stream == Stream::Journal)
                m_acked.journal = static_cast<std::uint64_t>(f.position);
            ++m_owner.m_acknowledged;
            m_inFlight.pop_front();
        }
    }

    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, Stream stream,
        std::optional<std::int64_t> position = std::nullopt)
    {
        InFlight f{0, stream, position.value_or(0), position.has_value(), false};
        m_inFlight.push_back(f); // before the call: a QoS 0 message is "acknowledged" within it
        const int rc = mosquitto_publish(m_mosq, &m_inFlight.back().mid, topic.c_str(),
            static_cast<int>(payload.size()), payload.data(), qos, retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_inFlight.pop_back();
            m_lost = true;
            return false;
        }
        ++m_owner.m_sent;
        return true;
    }

    bool roomInFlight() const { return m_inFlight.size() < kMaxInFlight && !m_lost; }

    // Sends back-fill and live messages; true while more is waiting.
    bool sendPending()
    {
        // Acknowledgements wake the loop early: the back-fill keeps its pace
        // by the clock, one batch per kBackfillPause.
        const auto now = m_env.clock.monotonicNow();
        m_backfillBudget = now >= m_nextBackfill ? kBackfillPerPass : 0;
        const int before = m_backfillBudget;
        const bool values = sendValues();
        m_backfillBudget = now >= m_nextBackfill ? kBackfillPerPass : 0;
        const bool journal = sendJournal();
        if (before != 0 && (values || journal))
            m_nextBackfill = now + kBackfillPause;
        return values || journal;
    }

    bool sendValues()
    {
        int& budget = m_backfillBudget;
        const std::string topic = m_config.topic("values");
        while (roomInFlight()) {
            if (m_valuesFrom < m_valuesTo) {
                if (budget == 0)
                    return true;
                backfillValues(topic, budget);
                continue;
            }
            LiveSlot live;
            {
                std::lock_guard lock(m_owner.m_mutex);
                if (m_owner.m_slots.empty()) {
                    if (m_valuesSent && m_owner.m_lastWritten && *m_owner.m_lastWritten > *m_valuesSent) {
                        beginValuesBackfill(nextKey(*m_valuesSent, m_env.tPeriod),
                            nextKey(*m_owner.m_lastWritten, m_env.tPeriod));
                        continue;
                    }
                    return false;
                }
                const SlotKey front = m_owner.m_slots.front().key;
                if (m_valuesSent && front > nextKey(*m_valuesSent, m_env.tPeriod)) {
                    beginValuesBackfill(nextKey(*m_valuesSent, m_env.tPeriod), front);
                    continue;
                }
                live = std::move(m_owner.m_slots.front());
                m_owner.m_slots.pop_front();
            }
            if (!publish(topic, valuesPayload(m_columns, keyDate(live.key), keySlot(live.key), m_env.tPeriod, live.values),
                    m_config.qos, false, Stream::Values, live.key))
                return false;
            m_valuesSent = live.key;
        }
        return true;
    }

    void beginValuesBackfill(SlotKey from, SlotKey to)
    {
        m_valuesFrom = from;
        m_valuesTo = to;
        m_owner.m_backfillDone = 0;
        m_owner.m_backfillTotal = slotsBetween(from, to);
    }

    // The slots of day files in [from, to): keys past a day's last slot are none.
    std::int64_t slotsBetween(SlotKey from, SlotKey to) const
    {
        const std::int64_t perFile = formats::slotsPerFile(m_env.tPeriod);
        std::int64_t n = 0;
        while (from < to) {
            const SlotKey dayStart = from / formats::kMaxDaySlots * formats::kMaxDaySlots;
            n += std::max<std::int64_t>(0, std::min(dayStart + perFile, to) - from);
            from = dayStart + formats::kMaxDaySlots;
        }
        return n;
    }

    // Sends slots of the back-fill from the day files, up to budget messages.
    void backfillValues(const std::string& topic, int& budget)
    {
        const SlotKey dayStart = m_valuesFrom / formats::kMaxDaySlots * formats::kMaxDaySlots;
        const SlotKey dayEnd = std::min(dayStart + formats::slotsPerFile(m_env.tPeriod), m_valuesTo);
        const SlotKey nextDay = std::min(dayStart + formats::kMaxDaySlots, m_valuesTo);
        if (m_valuesFrom >= dayEnd) {
            m_valuesFrom = nextDay;
            return;
        }
        const archive::CivilDate date = keyDate(m_valuesFrom);
        const std::int64_t first = keySlot(m_valuesFrom);
        const std::int64_t got = m_reader.read(date, first, std::min(kBackfillSlotsPerRead, dayEnd - m_valuesFrom),
            m_backfillValues);
        if (got == 0) {
            // No file of that day (or not that day's): nothing to send for it.
            m_owner.m_backfillDone += dayEnd - m_valuesFrom;
            m_valuesFrom = nextDay;
            return;
        }
        const std::size_t columns = m_columns.size();
        for (std::int64_t i = 0; i < got; ++i) {
            const std::span<const float> slot(m_backfillValues.data() + static_cast<std::size_t>(i) * columns, columns);
            const SlotKey key = m_valuesFrom;
            // A slot no pass of the writer reached (the station was not
            // recording) carries nothing.
            if (!allMarkers(slot)) {
                if (budget == 0 || !roomInFlight())
                    return;
                if (!publish(topic, valuesPayload(m_columns, date, first + i, m_env.tPeriod, slot), m_config.qos, false,
                        Stream::Values, key))
                    return;
                --budget;
                ++m_owner.m_backfilledSlots;
            }
            m_valuesSent = key;
            m_valuesFrom = key + 1;
            ++m_owner.m_backfillDone;
        }
    }

    bool sendJournal()
    {
        int& budget = m_backfillBudget;
        const std::string topic = m_config.topic("alarms");
        while (roomInFlight()) {
            if (m_journalFrom < m_journalTo) {
                if (budget == 0)
                    return true;
                backfillJournal(topic, budget);
                continue;
            }
            LiveLine live;
            {
                std::lock_guard lock(m_owner.m_mutex);
                if (m_owner.m_lines.empty()) {
                    if (m_journalSent && m_owner.m_journalEnd && *m_owner.m_journalEnd > *m_journalSent) {
                        m_journalFrom = *m_journalSent;
                        m_journalTo = *m_owner.m_journalEnd;
                        continue;
                    }
                    return false;
                }
                const LiveLine& front = m_owner.m_lines.front();
                if (front.end && m_journalSent && front.start > *m_journalSent) {
                    m_journalFrom = *m_journalSent;
                    m_journalTo = front.start;
                    continue;
                }
                live = std::move(m_owner.m_lines.front());
                m_owner.m_lines.pop_front();
            }
            if (live.end && m_journalSent && *live.end <= *m_journalSent)
                continue; // sent already
            if (!publish(topic, alarmPayload(parseJournalLine(live.text)), 1, false, Stream::Journal,
                    live.end ? std::optional<std::int64_t>(static_cast<std::int64_t>(*live.end)) : std::nullopt))
                return false;
            if (live.end)
                m_journalSent = *live.end;
        }
        return true;
    }

    void backfillJournal(const std::string& topic, int& budget)
    {
        const std::vector<FileLine> lines = readJournalLines(m_journalPath, m_journalFrom, m_journalTo, kBackfillBytesPerRead);
        if (lines.empty()) {
            m_journalFrom = m_journalTo; // not there (or no whole line): nothing to send
            return;
        }
        for (const FileLine& l : lines) {
            if (budget == 0 || !roomInFlight())
                return;
            if (!publish(topic, alarmPayload(parseJournalLine(l.text)), 1, false, Stream::Journal,
                    static_cast<std::int64_t>(l.end)))
                return;
            --budget;
            ++m_owner.m_backfilledLines;
            m_journalSent = l.end;
            m_journalFrom = l.end;
        }
    }

    // Drops the connection after a failure; a refusal is said once.
    void fail(const std::string& text, bool say)
    {
        if (say)
            this->say("MQTT: " + text);
        else
            m_owner.setError("MQTT: " + text);
        dropClient();
    }

    void dropClient()
    {
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        m_connected = false;
        m_owner.m_connected = false;
        m_inFlight.clear();
    }

    // At the end of a run: "stopped", then what is in flight acknowledged, then a clean disconnect.
    void finish()
    {
        if (!m_mosq || !m_connected) {
            dropClient();
            return;
        }
        publish(m_config.topic("state"), "stopped", m_config.qos, true, Stream::Other);
        const auto end = m_env.clock.monotonicNow() + kStopFlushWait;
        while (!m_inFlight.empty() && !m_lost && m_env.clock.monotonicNow() < end)
            if (mosquitto_loop(m_mosq, kLoopMsBusy, 1) != MOSQ_ERR_SUCCESS)
                break;
        mosquitto_disconnect(m_mosq);
        for (int i = 0; i < 10 && !m_lost; ++i)
            if (mosquitto_loop(m_mosq, kLoopMsBusy, 1) != MOSQ_ERR_SUCCESS)
                break;
        dropClient();
    }

    void saveState(bool now)
    {
        if (m_acked == m_savedState)
            return;
        const auto t = m_env.clock.monotonicNow();
        if (!now && t - m_lastSave < kStateSaveInterval)
            return;
        m_lastSave = t;
        if (saveForwardState(m_statePath, m_acked))
            m_savedState = m_acked;
        else
            m_owner.setError("MQTT: файл состояния \"" + m_statePath.string() + "\" не записан");
    }

    MqttPublisher& m_owner;
    const PublisherConfig m_config;
    const core::RunEnvironment m_env;
    const std::vector<ArchivedColumn> m_columns;
    const DaySlotReader m_reader;
    const std::filesystem::path m_journalPath;
    const std::filesystem::path m_statePath;
    std::optional<std::string> m_password;

    mosquitto* m_mosq = nullptr;
    bool m_connected = false;
    bool m_lost = false;
    bool m_connackArrived = false;
    bool m_said = false;
    std::optional<int> m_refused;
    std::chrono::steady_clock::time_point m_connectDeadline;
    std::deque<InFlight> m_inFlight;

    ForwardState m_acked;
    ForwardState m_savedState;
    std::chrono::steady_clock::time_point m_lastSave;
    std::optional<SlotKey> m_valuesSent;       // the last slot handed to the broker on this connection
    std::optional<std::uint64_t> m_journalSent; // the journal offset after the last line handed over
    SlotKey m_valuesFrom = 0, m_valuesTo = 0;   // the slots still to back-fill
    std::uint64_t m_journalFrom = 0, m_journalTo = 0;
    std::vector<float> m_backfillValues;
    int m_backfillBudget = 0;
    std::chrono::steady_clock::time_point m_nextBackfill;
};

MqttPublisher::MqttPublisher(PublisherOptions options)
    : m_options(std::move(options))
{
    std::call_once(g_libraryInit, [] { mosquitto_lib_init(); });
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
    s.connected = m_connected.load();
    s.sent = m_sent.load();
    s.acknowledged = m_acknowledged.load();
    s.dropped = m_dropped.load();
    s.connects = m_connects.load();
    s.backfilledSlots = m_backfilledSlots.load();
    s.backfilledLines = m_backfilledLines.load();
    s.backfillDone = m_backfillDone.load();
    s.backfillTotal = m_backfillTotal.load();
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
