#include "publish/mqtt_session.h"

#include "platform/clock.h"
#include "platform/notices.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

using namespace std::chrono_literals;

namespace publish {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr auto kConnectTimeout = 10s;
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{5000};
constexpr auto kStopFlushWait = 2s;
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

} // namespace

MqttSession::MqttSession(PublisherConfig config, std::vector<std::pair<std::string, std::string>> retained,
    platform::Clock& clock, platform::Notices& notices, SessionCounters& counters, Hooks hooks)
    : m_config(std::move(config))
    , m_retained(std::move(retained))
    , m_broker(m_config.host + ":" + std::to_string(m_config.port))
    , m_clock(clock)
    , m_notices(notices)
    , m_counters(counters)
    , m_hooks(std::move(hooks))
    , m_retry(kFirstRetry)
{
}

MqttSession::~MqttSession() { dropClient(); }

void MqttSession::initLibrary()
{
    std::call_once(g_libraryInit, [] { mosquitto_lib_init(); });
}

void MqttSession::onConnect(mosquitto*, void* self, int rc) { static_cast<MqttSession*>(self)->connectReplied(rc); }
void MqttSession::onDisconnect(mosquitto*, void* self, int) { static_cast<MqttSession*>(self)->m_lost = true; }
void MqttSession::onPublish(mosquitto*, void* self, int mid) { static_cast<MqttSession*>(self)->acknowledge(mid); }

bool MqttSession::prepare()
{
    if (!m_config.passwordFile.empty()) {
        std::string error;
        m_password = readPasswordFile(m_config.passwordFile, error);
        if (!m_password) {
            say("MQTT: " + error);
            return false;
        }
    }
    m_nextAttempt = m_clock.monotonicNow();
    m_retry = kFirstRetry;
    return true;
}

// A failed connect, the first one included, is tried again after 1 s, then
// 2 s, 4 s and every 5 s.
void MqttSession::retryLater()
{
    m_nextAttempt = m_clock.monotonicNow() + m_retry;
    m_retry = std::min(m_retry * 2, kLongestRetry);
}

bool MqttSession::open(std::stop_token stop)
{
    if (m_mosq)
        return true;
    const auto now = m_clock.monotonicNow();
    if (now < m_nextAttempt) {
        m_clock.sleepFor(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - now),
                             std::chrono::milliseconds(kLoopMsIdle)),
            stop);
    } else if (!connect()) {
        retryLater();
    }
    return false;
}

bool MqttSession::service(bool busy)
{
    const int rc = mosquitto_loop(m_mosq, busy ? kLoopMsBusy : kLoopMsIdle, 1);
    const bool up = m_connackArrived && rc == MOSQ_ERR_SUCCESS;
    if (up)
        begin();
    if (m_refused) {
        fail(refusalText(*m_refused), true);
    } else if (rc != MOSQ_ERR_SUCCESS || m_lost) {
        fail(m_connected ? "связь с брокером потеряна: " + libraryErrorText(rc)
                         : "брокер " + m_broker + " недоступен: " + libraryErrorText(rc),
            false);
    } else if (!m_connected && m_clock.monotonicNow() > m_connectDeadline) {
        fail("брокер " + m_broker + " не ответил на подключение", false);
    }
    if (!m_mosq)
        retryLater();
    else if (m_connected)
        m_retry = kFirstRetry;
    return up;
}

void MqttSession::say(const std::string& text)
{
    m_hooks.error(text);
    if (!m_said) {
        m_said = true;
        m_notices.notify(text);
    }
}

bool MqttSession::connect()
{
    m_mosq = mosquitto_new(("orvello-" + m_config.station).c_str(), true, this);
    if (!m_mosq) {
        m_hooks.error("MQTT: клиент не создан");
        return false;
    }
    m_connected = false;
    m_lost = false;
    m_connackArrived = false;
    m_refused.reset();
    m_inFlight.clear();
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttSession::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttSession::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttSession::onPublish);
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
        fail("брокер " + m_broker + " недоступен: " + libraryErrorText(rc), false);
        return false;
    }
    m_connectDeadline = m_clock.monotonicNow() + kConnectTimeout;
    return true;
}

// The library's callbacks only take note: publishing from within one would
// take the library's locks in another order than a publish does.
void MqttSession::connectReplied(int rc)
{
    if (rc != 0)
        m_refused = rc;
    else
        m_connackArrived = true;
}

void MqttSession::begin()
{
    m_connackArrived = false;
    m_connected = true;
    m_said = false;
    m_counters.connected = true;
    ++m_counters.connects;
    m_hooks.error({});
    publish(m_config.topic("state"), "online", m_config.qos, true, Stream::Other);
    for (const auto& [topic, payload] : m_retained)
        publish(topic, payload, m_config.qos, true, Stream::Other);
}

void MqttSession::acknowledge(int mid)
{
    for (InFlight& f : m_inFlight)
        if (f.mid == mid)
            f.acknowledged = true;
    while (!m_inFlight.empty() && m_inFlight.front().acknowledged) {
        const InFlight f = m_inFlight.front();
        m_inFlight.pop_front();
        if (f.hasPosition && f.stream != Stream::Other)
            m_hooks.acknowledged(f.stream, f.position);
        ++m_counters.acknowledged;
    }
}

bool MqttSession::publish(const std::string& topic, const std::string& payload, int qos, bool retain, Stream stream,
    std::optional<std::int64_t> position)
{
    InFlight f{0, stream, position.value_or(0), position.has_value(), false};
    m_inFlight.push_back(f); // before the call: a QoS 0 message is "acknowledged" within it
    const int rc = mosquitto_publish(m_mosq, &m_inFlight.back().mid, topic.c_str(), static_cast<int>(payload.size()),
        payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_inFlight.pop_back();
        m_lost = true;
        return false;
    }
    ++m_counters.sent;
    return true;
}

bool MqttSession::room() const { return m_inFlight.size() < kMaxInFlight && !m_lost; }

// Drops the connection after a failure; a refusal is said once.
void MqttSession::fail(const std::string& text, bool say)
{
    if (say)
        this->say("MQTT: " + text);
    else
        m_hooks.error("MQTT: " + text);
    dropClient();
}

void MqttSession::dropClient()
{
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_connected = false;
    m_counters.connected = false;
    m_inFlight.clear();
}

void MqttSession::finish()
{
    if (!m_mosq || !m_connected) {
        dropClient();
        return;
    }
    publish(m_config.topic("state"), "stopped", m_config.qos, true, Stream::Other);
    const auto end = m_clock.monotonicNow() + kStopFlushWait;
    while (!m_inFlight.empty() && !m_lost && m_clock.monotonicNow() < end)
        if (mosquitto_loop(m_mosq, kLoopMsBusy, 1) != MOSQ_ERR_SUCCESS)
            break;
    mosquitto_disconnect(m_mosq);
    for (int i = 0; i < 10 && !m_lost; ++i)
        if (mosquitto_loop(m_mosq, kLoopMsBusy, 1) != MOSQ_ERR_SUCCESS)
            break;
    dropClient();
}

} // namespace publish
