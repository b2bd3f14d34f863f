#include "publish/mqtt_session.h"

#include "platform/clock.h"
#include "platform/notices.h"

#include "publish/mosquitto_library.h"

#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <poll.h>

using namespace std::chrono_literals;

namespace publish {

namespace {

const MosquittoLibrary& lib() { return mosquittoLibrary(); }

constexpr int kKeepAliveSeconds = 30;
constexpr auto kConnectTimeout = 10s;
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{5000};
constexpr auto kStopFlushWait = 2s;
// Until the broker has accepted the connection the loop turns this often, for
// the connect deadline.
constexpr int kLoopMsIdle = 200;
// Once connected, whatever is queued (a slot, a journal line, a live sample, a
// change of the alarm board) wakes the loop at once, and so does the broker's
// socket: the idle turn is only for the keep-alive. The library sends it once
// the interval has gone without traffic, so it is looked at four times an
// interval, well before the broker's one and a half intervals run out.
constexpr int kLoopMsKeepAlive = kKeepAliveSeconds * 1000 / 4;
// While more waits to be sent the loop turns often enough for the back-fill
// to meet each of its batches on time.
constexpr int kLoopMsBusy = 10;
constexpr int kLoopMsStop = 50;

// The return codes of MQTT 3.1.1 and the reason codes of MQTT 5 that mean the same.
std::string refusalText(int rc)
{
    switch (rc) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return "брокер не принял версию протокола";
    case 2:
    case MQTT_RC_CLIENTID_NOT_VALID:
        return "брокер отклонил идентификатор клиента";
    case 3:
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        return "брокер временно не принимает подключения";
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return "брокер отказал: неверное имя пользователя или пароль";
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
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
        return lib().strerror(rc);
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

void MqttSession::onConnect(mosquitto*, void* self, int rc) { static_cast<MqttSession*>(self)->connectReplied(rc); }
void MqttSession::onDisconnect(mosquitto*, void* self, int) { static_cast<MqttSession*>(self)->m_lost = true; }
void MqttSession::onPublish(mosquitto*, void* self, int mid) { static_cast<MqttSession*>(self)->acknowledge(mid); }
void MqttSession::onMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props)
{
    static_cast<MqttSession*>(self)->take(*message, props);
}

bool MqttSession::prepare()
{
    if (std::string error; !loadMosquittoLibrary(error)) {
        say("MQTT: " + error);
        return false;
    }
    if (!m_config.passwordFile.empty()) {
        // Only to say at once what is wrong with the file; connect() reads it again.
        Password password;
        std::string error;
        if (!readPasswordFile(m_config.passwordFile, password, error)) {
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

// The library's own loop waits on its socket alone; this one, on a connection
// the broker has accepted, also wakes when the publisher queues something, so
// that a slot goes out as soon as it is written. Reading drains what TLS holds
// decrypted beyond the socket; the keep-alive is sent by the misc step.
int MqttSession::turn(int timeoutMs, const platform::WakeSignal* wake)
{
    const int sock = lib().socket(m_mosq);
    if (sock < 0)
        return MOSQ_ERR_NO_CONN;
    pollfd fds[2] = {{sock, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    if (lib().want_write(m_mosq))
        fds[0].events |= POLLOUT;
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
        return MOSQ_ERR_ERRNO;
    if (fds[1].revents & POLLIN)
        wake->clear();
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        rc = lib().loop_read(m_mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && lib().want_write(m_mosq))
        rc = lib().loop_write(m_mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = lib().loop_misc(m_mosq);
    return rc;
}

bool MqttSession::service(bool busy, const platform::WakeSignal* wake, std::chrono::milliseconds longest)
{
    // Until the broker has accepted the connection the library's own loop
    // carries the TCP connect and the TLS handshake through.
    const int idle = m_connected && wake && wake->fd() >= 0 ? kLoopMsKeepAlive : kLoopMsIdle;
    const int timeout = busy ? kLoopMsBusy
                             : static_cast<int>(std::clamp<long long>(longest.count(), kLoopMsBusy, idle));
    const int rc = m_connected ? turn(timeout, wake) : lib().loop(m_mosq, timeout, 1);
    const bool up = m_connackArrived && rc == MOSQ_ERR_SUCCESS;
    if (up)
        begin();
    handOverReceived();
    if (m_refused) {
        fail(refusalText(*m_refused), true);
    } else if (rc != MOSQ_ERR_SUCCESS || m_lost) {
        // A TLS failure (a certificate not trusted, a port that speaks no
        // TLS) stays until someone mends the settings: said once, as a refusal is.
        fail(m_connected ? "связь с брокером потеряна: " + libraryErrorText(rc)
                         : "брокер " + m_broker + " недоступен: " + libraryErrorText(rc),
            rc == MOSQ_ERR_TLS);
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
    m_mosq = lib().create(("orvello-" + m_config.station).c_str(), true, this);
    if (!m_mosq) {
        m_hooks.error("MQTT: клиент не создан");
        return false;
    }
    m_connected = false;
    m_lost = false;
    m_connackArrived = false;
    m_refused.reset();
    m_inFlight.clear();
    lib().int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A live sample and a slot often leave in the same moment: the second must
    // not wait for the broker's acknowledgement of the first TCP segment.
    lib().int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    lib().connect_callback_set(m_mosq, &MqttSession::onConnect);
    lib().disconnect_callback_set(m_mosq, &MqttSession::onDisconnect);
    lib().publish_callback_set(m_mosq, &MqttSession::onPublish);
    lib().message_v5_callback_set(m_mosq, &MqttSession::onMessage);
    const std::string stateTopic = m_config.topic("state");
    lib().will_set(m_mosq, stateTopic.c_str(), 7, "offline", m_config.qos, true);
    if (!m_config.user.empty()) {
        // Read for this connect only: the library keeps its own copy, ours is wiped as it goes.
        Password password;
        if (!m_config.passwordFile.empty()) {
            std::string error;
            if (!readPasswordFile(m_config.passwordFile, password, error)) {
                fail(error, true);
                return false;
            }
        }
        lib().username_pw_set(m_mosq, m_config.user.c_str(), m_config.passwordFile.empty() ? nullptr : password.c_str());
    }
    if (m_config.tls) {
        const char* caFile = m_config.caFile.empty() ? nullptr : m_config.caFile.c_str();
        const char* caPath = caFile ? nullptr : "/etc/ssl/certs";
        if (const int rc = lib().tls_set(m_mosq, caFile, caPath, nullptr, nullptr, nullptr);
            rc != MOSQ_ERR_SUCCESS) {
            fail("TLS не настроен (MqttCaFile \"" + m_config.caFile + "\"): " + libraryErrorText(rc), true);
            return false;
        }
    }
    const int rc = lib().connect_async(m_mosq, m_config.host.c_str(), m_config.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail("брокер " + m_broker + " недоступен: " + libraryErrorText(rc), rc == MOSQ_ERR_TLS);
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
    for (const std::string& topic : m_subscriptions)
        if (lib().subscribe(m_mosq, nullptr, topic.c_str(), 1) != MOSQ_ERR_SUCCESS)
            m_lost = true;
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
    const int rc = lib().publish(m_mosq, &m_inFlight.back().mid, topic.c_str(), static_cast<int>(payload.size()),
        payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_inFlight.pop_back();
        m_lost = true;
        return false;
    }
    ++m_counters.sent;
    return true;
}

void MqttSession::subscribeOnConnect(std::string topic) { m_subscriptions.push_back(std::move(topic)); }

// Within the library's callback: only a copy, the message and its properties
// go when the callback returns.
void MqttSession::take(const mosquitto_message& message, const mqtt5__property* props)
{
    if (m_received.size() >= kMaxReceived)
        return;
    Received r;
    r.topic = message.topic ? message.topic : "";
    if (message.payload && message.payloadlen > 0)
        r.payload.assign(static_cast<const char*>(message.payload), static_cast<std::size_t>(message.payloadlen));
    char* responseTopic = nullptr;
    if (lib().property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false)) {
        r.responseTopic = responseTopic;
        std::free(responseTopic);
    }
    void* correlation = nullptr;
    std::uint16_t length = 0;
    if (lib().property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false)) {
        r.correlation.assign(static_cast<const char*>(correlation), length);
        std::free(correlation);
    }
    m_received.push_back(std::move(r));
}

void MqttSession::handOverReceived()
{
    while (!m_received.empty()) {
        const Received r = std::move(m_received.front());
        m_received.pop_front();
        if (m_hooks.received)
            m_hooks.received(r);
    }
}

bool MqttSession::answer(const Received& request, const std::string& payload)
{
    if (!m_mosq || !m_connected || m_lost || request.responseTopic.empty()
        || lib().pub_topic_check(request.responseTopic.c_str()) != MOSQ_ERR_SUCCESS)
        return false;
    mosquitto_property* props = nullptr;
    if (!request.correlation.empty()
        && lib().property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, request.correlation.data(),
               static_cast<std::uint16_t>(request.correlation.size()))
            != MOSQ_ERR_SUCCESS) {
        lib().property_free_all(&props);
        return false;
    }
    m_inFlight.push_back({});
    const int rc = lib().publish_v5(m_mosq, &m_inFlight.back().mid, request.responseTopic.c_str(),
        static_cast<int>(payload.size()), payload.data(), 1, false, props);
    lib().property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_inFlight.pop_back();
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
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
        lib().destroy(m_mosq);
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
        if (lib().loop(m_mosq, kLoopMsStop, 1) != MOSQ_ERR_SUCCESS)
            break;
    lib().disconnect(m_mosq);
    for (int i = 0; i < 10 && !m_lost; ++i)
        if (lib().loop(m_mosq, kLoopMsStop, 1) != MOSQ_ERR_SUCCESS)
            break;
    dropClient();
}

} // namespace publish
