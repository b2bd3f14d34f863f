/*
 * Keeps one MQTT session with the broker alive on a thread of its own and sorts what arrives by
 * topic. run() alternates between three states: waiting for room in the inbox, waiting out a
 * backoff, and driving mosquitto_loop(). The library's callbacks run inside that loop on the same
 * thread and leave their findings in members, which run() reads once the loop returns. Other
 * threads meet the client only through the stop flag under m_mutex, the status text under its own
 * mutex, and atomics.
 */
#include "central/broker_client.h"

#include "publish/publisher_config.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace central {

namespace {

// One level for the station and all levels below it, so commands match as well and onMessage() has
// to drop them.
constexpr const char* kTopic = "station/+/#";

void initLibrary()
{
    // The library must be set up before its other calls, and several clients may be constructed in
    // one process, even at the same time.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Matches "cmd" and "cmd/ack" but not "cmdline": rfind() from position 0 tests the prefix only.
bool isCommand(const std::string& leaf) { return leaf == "cmd" || leaf.rfind("cmd/", 0) == 0; }

// The library's texts, in the log's own style: no final period.
std::string libraryText(const char* text)
{
    std::string t = text != nullptr ? text : "unknown error";
    while (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// With MOSQ_ERR_ERRNO the reason sits in errno, so call this before anything else can overwrite
// it.
std::string errorText(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : libraryText(mosquitto_strerror(rc));
}

// Why the broker refused the login (the CONNACK code of MQTT 3.1.1).
std::string refusalText(int rc)
{
    switch (rc) {
    case 1: return "unacceptable protocol version";
    case 2: return "client identifier rejected";
    case 3: return "broker unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorized";
    default: return "refused with code " + std::to_string(rc);
    }
}

// Rounds up to whole seconds, so that a short wait is not logged as none: 50 ms gives 1049 / 1000
// = 1, and 1001 ms gives 2.
std::string retryText(std::chrono::milliseconds d)
{
    return std::to_string((d.count() + 999) / 1000) + " s";
}

} // namespace

BrokerClient::BrokerClient(BrokerSettings settings, Inbox& inbox, Live live, LogLine log)
    : m_settings(std::move(settings)), m_inbox(inbox), m_liveListener(std::move(live)), m_log(std::move(log))
{
    initLibrary();
    m_retry = m_settings.firstRetry;
    // Wakes run() from its pause when the inbox changes state. The callback takes no lock of this
    // client, and it captures this, so it must be gone before the object is.
    m_inbox.onFlow([this](bool) { m_wake.notify_all(); });
}

BrokerClient::~BrokerClient()
{
    // The order matters: the thread is joined first because it uses both the inbox and the
    // library's handle, and the handle is destroyed last.
    stop();
    m_inbox.onFlow({});
    if (m_mosq != nullptr)
        mosquitto_destroy(m_mosq);
}

std::string BrokerClient::libraryVersion()
{
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

void BrokerClient::logLine(const std::string& line) const
{
    if (m_log)
        m_log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::int64_t BrokerClient::now() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void BrokerClient::setStatus(std::string s)
{
    std::lock_guard lock(m_statusMutex);
    m_status = std::move(s);
}

std::string BrokerClient::status() const
{
    // onSubscribe() sets only the flag, so while it is up it overrides whatever reason for waiting
    // m_status still holds.
    if (m_subscribed)
        return "subscribed";
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

bool BrokerClient::start()
{
    // The thread stays joinable until stop() joined it, so a second start() in between changes
    // nothing.
    if (m_thread.joinable())
        return true;
    if (m_mosq == nullptr) {
        // Clean session off: the broker keeps the subscription and queues
        // what arrives while the centre is away.
        m_mosq = mosquitto_new(m_settings.clientId.c_str(), false, this);
        if (m_mosq == nullptr) {
            logLine("could not create the MQTT client \"" + m_settings.clientId + "\"");
            return false;
        }
        // The callbacks are static and find their object through the pointer given to
        // mosquitto_new(), which comes back as self.
        mosquitto_connect_callback_set(m_mosq, &BrokerClient::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &BrokerClient::onDisconnect);
        mosquitto_subscribe_callback_set(m_mosq, &BrokerClient::onSubscribe);
        mosquitto_message_callback_set(m_mosq, &BrokerClient::onMessage);
        // TLS has to be set up before the first connect. Only the CA file is given: the client
        // presents no certificate of its own.
        if (!m_settings.caFile.empty()) {
            const int rc = mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                logLine("could not use CA file \"" + m_settings.caFile + "\": " + errorText(rc));
                return false;
            }
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void BrokerClient::stop()
{
    {
        // The flag changes under the mutex that the waits use; otherwise a waiter that had just
        // tested it could miss the notification and sleep its whole time.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// True means only that the attempt began. Whether the broker accepts it shows later, in
// onConnect() or in the result of the loop.
bool BrokerClient::connectOnce(std::string& why)
{
    // Without a user no login is set. A password file that cannot be read counts as a failed
    // attempt and is tried again after the backoff, so putting the file right needs no restart.
    if (!m_settings.user.empty()) {
        publish::Password password;
        std::string error;
        if (!m_settings.passwordFile.empty() && !publish::readPasswordFile(m_settings.passwordFile, password, error)) {
            why = error;
            return false;
        }
        const int rc = mosquitto_username_pw_set(m_mosq, m_settings.user.c_str(),
            m_settings.passwordFile.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            why = errorText(rc);
            return false;
        }
    }
    // Without blocking: the network loop completes the connect, and stop()
    // need not wait for a host that does not answer.
    const int rc =
        mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = errorText(rc);
        return false;
    }
    return true;
}

// The wait is doubled after it was used, so the log lines written just before name the wait that
// really follows. The defaults give 1, 2, 4, 8, 16, then 30 seconds from there on.
void BrokerClient::waitBackoff()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, m_retry, [this] { return m_stopping; });
    m_retry = std::min(m_retry * 2, m_settings.longestRetry);
}

void BrokerClient::run()
{
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                break;
            // setStatus() takes m_statusMutex while m_mutex is held here; keep that order wherever
            // both are needed.
            if (!m_inbox.accepting()) {
                setStatus("paused: the spool's backlog is full");
                // The inbox says when it drained; the timeout is a second look.
                m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping || m_inbox.accepting(); });
                continue;
            }
        }
        std::string why;
        if (!connectOnce(why)) {
            setStatus("not connected: " + why);
            logLine("could not connect to the broker " + where + ": " + why + "; retrying in " + retryText(m_retry));
            waitBackoff();
            continue;
        }
        // Cleared for each attempt, because a failure before the CONNACK is reported as "could not
        // connect" and one after it as "lost".
        m_linkUp = false;
        int rc = MOSQ_ERR_SUCCESS;
        bool leave = false;
        while (rc == MOSQ_ERR_SUCCESS) {
            {
                std::lock_guard lock(m_mutex);
                leave = m_stopping || !m_inbox.accepting();
            }
            if (leave)
                break;
            // Waits at most 200 ms for traffic, which bounds how late a stop or a full inbox is
            // noticed. m_mutex is free meanwhile, so stop() can set its flag.
            rc = mosquitto_loop(m_mosq, 200, 1);
        }
        if (leave) {
            const bool pausing = !m_stopping;
            // The rounds below are limited to 50 of up to 20 ms, about one second, so that a
            // silent peer cannot hold up stop().
            mosquitto_disconnect(m_mosq);
            // Until the DISCONNECT went out and the socket closed.
            for (int i = 0; i < 50 && mosquitto_loop(m_mosq, 20, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
            // Repeated here because onDisconnect() may not have run when the rounds ran out.
            m_connected = false;
            m_subscribed = false;
            // A pause is no failure: it skips the backoff, and the top of the loop waits for the
            // inbox instead.
            if (pausing) {
                ++m_pauses;
                logLine("pausing intake: " + std::to_string(m_inbox.queued())
                    + " messages wait to be stored; the broker keeps the rest");
                continue;
            }
            setStatus("not connected: stopped");
            break;
        }
        m_connected = false;
        m_subscribed = false;
        // The attempt ended without any CONNACK, for instance on a closed port or a failed TLS
        // handshake, so the loop's own error becomes the reason.
        if (!m_linkUp && m_refusal.empty())
            m_refusal = errorText(rc);
        if (!m_refusal.empty()) {
            setStatus("not connected: " + m_refusal);
            logLine("could not connect to the broker " + where + ": " + m_refusal + "; retrying in " + retryText(m_retry));
            // Left in place, it would make a later loss of an accepted link look like a refused
            // login.
            m_refusal.clear();
        } else {
            const std::string reason = errorText(rc);
            setStatus("not connected: " + reason);
            logLine("lost the broker " + where + ": " + reason + "; reconnecting in " + retryText(m_retry));
        }
        waitBackoff();
    }
}

void BrokerClient::onConnect(mosquitto* mosq, void* self, int rc)
{
    auto* c = static_cast<BrokerClient*>(self);
    if (rc != 0) {
        // Said once the broker closed the link, with the wait that follows.
        c->m_refusal = refusalText(rc);
        return;
    }
    c->m_connected = true;
    c->m_linkUp = true;
    c->setStatus("not subscribed: waiting for the broker");
    c->logLine("connected to the broker " + c->m_settings.host + ":" + std::to_string(c->m_settings.port) + " as \""
        + c->m_settings.clientId + "\"");
    // Here, not once at the start: every reconnect subscribes again. The
    // sites' notifications, when watched, go in the same SUBSCRIBE.
    char* topics[2] = {const_cast<char*>(kTopic), const_cast<char*>(c->m_settings.siteTopic.c_str())};
    // The order of the topics fixes the order of the answers: in onSubscribe(), granted[0] is the
    // stations' and granted[1] the sites'.
    const int count = c->m_settings.siteTopic.empty() ? 1 : 2;
    int mid = 0;
    const int s = mosquitto_subscribe_multiple(mosq, &mid, count, topics, 1, 0, nullptr);
    if (s != MOSQ_ERR_SUCCESS) {
        c->setStatus("not subscribed: " + errorText(s));
        c->logLine(std::string("could not subscribe to \"") + kTopic + "\": " + errorText(s));
        return;
    }
    c->m_subscribeMid = mid;
}

void BrokerClient::onDisconnect(mosquitto*, void* self, int)
{
    auto* c = static_cast<BrokerClient*>(self);
    c->m_connected = false;
    c->m_subscribed = false;
}

void BrokerClient::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted)
{
    auto* c = static_cast<BrokerClient*>(self);
    // An answer to another SUBSCRIBE than the latest says nothing about this connection.
    if (mid != c->m_subscribeMid)
        return;
    // In MQTT 3.1.1 a granted QoS is 0 to 2 and 128 means failure.
    if (count < 1 || granted[0] >= 128) {
        c->setStatus("not subscribed");
        c->logLine(std::string("could not subscribe to \"") + kTopic + "\": refused by the broker");
        return;
    }
    // Without the sites' notifications a dead site would look alive: as
    // much a fault of the broker's access list as the stations' topics.
    if (!c->m_settings.siteTopic.empty() && (count < 2 || granted[1] >= 128)) {
        c->setStatus("not subscribed: \"" + c->m_settings.siteTopic + "\" refused");
        c->logLine("could not subscribe to \"" + c->m_settings.siteTopic + "\": refused by the broker");
        return;
    }
    if (granted[0] == 0)
        c->logLine(std::string("the broker granted \"") + kTopic
            + "\" at QoS 0 only: what stations send while the centre is away is lost");
    // The backoff starts over only here, not at the CONNACK, so a broker that accepts the login
    // and then drops the link still meets growing waits.
    c->m_retry = c->m_settings.firstRetry;
    c->m_subscribed = true;
}

void BrokerClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* c = static_cast<BrokerClient*>(self);
    if (message->topic == nullptr)
        return;
    // Nothing may be thrown back through the library's C frames.
    try {
        const std::string topic = message->topic;
        // Tested before the stations' topics, so a site message stays out of the inbox even when
        // no listener is set.
        if (!c->m_settings.siteTopic.empty()) {
            bool site = false;
            mosquitto_topic_matches_sub(c->m_settings.siteTopic.c_str(), message->topic, &site);
            if (site) {
                if (c->m_siteListener)
                    c->m_siteListener(topic,
                        std::string_view(static_cast<const char*>(message->payload),
                            message->payload ? static_cast<std::size_t>(message->payloadlen) : 0),
                        c->now());
                return;
            }
        }
        const auto parts = splitTopic(topic);
        if (!parts || isCommand(parts->leaf))
            return;
        // An empty message may come with a null payload. The view is valid only during this
        // callback, hence the copy made for the inbox.
        const std::string_view payload(static_cast<const char*>(message->payload),
            message->payload ? static_cast<std::size_t>(message->payloadlen) : 0);
        if (parts->leaf == "live") {
            // Counted before decoding, so a malformed sample counts although the listener never
            // hears of it.
            ++c->m_live;
            const Decoded d = decode(parts->leaf, payload);
            if (d.message && c->m_liveListener)
                c->m_liveListener(parts->station, std::get<LiveMessage>(*d.message), c->now());
            return;
        }
        c->m_inbox.put(topic, std::string(payload), c->now());
    } catch (const std::exception& e) {
        c->logLine(std::string("could not take a message of \"") + message->topic + "\": " + e.what());
    }
}

} // namespace central
