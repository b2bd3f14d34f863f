/*
 * Sends an acknowledgement to a station over MQTT 5 and blocks the caller until an answer, a
 * refusal or the timeout. start() runs libmosquitto's network thread; the callbacks run there and
 * hand their results over in maps guarded by m_mutex, waking the callers through m_changed.
 * request() registers a random correlation before it publishes; onMessage finds the request by
 * that correlation, onPublish by its message id. Several threads may wait in request() at once.
 * Nothing is published until onSubscribe has seen the answer topic granted, since an answer sent
 * earlier would be lost.
 */
#include "central/ack_relay.h"

#include "publish/publisher_config.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace central {

namespace {

// Returns two digits per byte, so 8 bytes give 16 characters; 0xAF becomes "af". Hex digits hold
// none of the topic characters '/', '+' and '#', so the result can stand as one topic level.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        for (char& c : raw)
            c = static_cast<char>(std::rand());
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string text(int rc)
{
    // The library ends its messages with a full stop; without it the text fits at the end of a log
    // line.
    std::string t = mosquitto_strerror(rc);
    while (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

} // namespace

AckRelay::AckRelay(BrokerSettings settings, LogLine log)
    : m_settings(std::move(settings)), m_log(std::move(log)), m_answerLevel(randomHex(8))
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

AckRelay::~AckRelay()
{
    // The network thread has to end first, as its callbacks use this object and the client. After
    // a start() that failed halfway stop() does nothing, and the client is still freed here.
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

// May run on the network thread, and some callbacks call it with m_mutex held. The log function
// must therefore not call ready() or request(), which would lock the same mutex again.
void AckRelay::log(const std::string& line) const
{
    if (m_log)
        m_log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool AckRelay::start()
{
    if (m_started)
        return true;
    const std::string id = m_settings.clientId + "-ack";
    m_mosq = mosquitto_new(id.c_str(), true, this);
    if (!m_mosq) {
        log("could not create the MQTT client \"" + id + "\"");
        return false;
    }
    // Response topics, correlation data and the reason codes in a PUBACK exist only in MQTT 5, so
    // the version is set before connecting.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m_mosq, &AckRelay::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &AckRelay::onDisconnect);
    mosquitto_subscribe_v5_callback_set(m_mosq, &AckRelay::onSubscribe);
    mosquitto_message_v5_callback_set(m_mosq, &AckRelay::onMessage);
    mosquitto_publish_v5_callback_set(m_mosq, &AckRelay::onPublish);
    mosquitto_reconnect_delay_set(m_mosq, 1, 30, true);
    if (!m_settings.caFile.empty()) {
        const int rc = mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            log("could not use CA file \"" + m_settings.caFile + "\": " + text(rc));
            return false;
        }
    }
    if (!m_settings.user.empty()) {
        publish::Password password;
        std::string error;
        if (!m_settings.passwordFile.empty() && !publish::readPasswordFile(m_settings.passwordFile, password, error)) {
            log("could not read the broker's password for acknowledgements: " + error);
            return false;
        }
        mosquitto_username_pw_set(m_mosq, m_settings.user.c_str(),
            m_settings.passwordFile.empty() ? nullptr : password.c_str());
    }
    // The threaded loop connects again by itself after a loss.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveSeconds);
    // MOSQ_ERR_ERRNO is a system error such as a refused connection. It is let through because the
    // network thread keeps trying, so start() succeeds even while the broker is down.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        log("could not connect for acknowledgements to " + m_settings.host + ": " + text(rc));
        return false;
    }
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
        log("could not start the acknowledgements' MQTT thread");
        return false;
    }
    m_started = true;
    return true;
}

void AckRelay::stop()
{
    if (!m_started)
        return;
    m_started = false;
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    // Locked only after the thread has ended: a callback waiting for this mutex would otherwise
    // keep mosquitto_loop_stop() from returning.
    std::lock_guard lock(m_mutex);
    m_subscribed = false;
    m_changed.notify_all();
}

bool AckRelay::ready() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

void AckRelay::onConnect(mosquitto* mosq, void* self, int rc, int, const mqtt5__property*)
{
    auto* r = static_cast<AckRelay*>(self);
    if (rc != 0) {
        r->log("the broker refused the acknowledgements' login: " + std::string(mosquitto_reason_string(rc)));
        return;
    }
    // Here, so that a reconnect subscribes again.
    const std::string topic = "station/+/cmd/ack/answer/" + r->m_answerLevel;
    int mid = 0;
    const int s = mosquitto_subscribe_v5(mosq, &mid, topic.c_str(), 1, 0, nullptr);
    // Taking the lock after the call loses nothing: the SUBACK is handled on this same thread, so
    // onSubscribe cannot run before the id is stored.
    std::lock_guard lock(r->m_mutex);
    if (s != MOSQ_ERR_SUCCESS)
        r->log("could not subscribe to \"" + topic + "\": " + text(s));
    else
        r->m_subscribeMid = mid;
}

void AckRelay::onDisconnect(mosquitto*, void* self, int, const mqtt5__property*)
{
    auto* r = static_cast<AckRelay*>(self);
    std::lock_guard lock(r->m_mutex);
    r->m_subscribed = false;
}

void AckRelay::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted, const mqtt5__property*)
{
    auto* r = static_cast<AckRelay*>(self);
    std::lock_guard lock(r->m_mutex);
    // The SUBACK of an earlier connection's subscription, or of one not noted here, must not mark
    // the relay ready.
    if (mid != r->m_subscribeMid)
        return;
    if (count < 1 || granted[0] >= 128) {
        r->log("could not subscribe to the acknowledgements' answers: refused by the broker");
        return;
    }
    r->m_subscribed = true;
    r->m_changed.notify_all();
}

void AckRelay::onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property* props)
{
    auto* r = static_cast<AckRelay*>(self);
    void* data = nullptr;
    std::uint16_t length = 0;
    if (!mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false))
        return;
    const std::string correlation(static_cast<const char*>(data), length);
    // The library allocated this copy for the caller.
    std::free(data);
    std::lock_guard lock(r->m_mutex);
    const auto it = r->m_waiting.find(correlation);
    if (it == r->m_waiting.end())
        return; // a late answer, or someone else's
    // An empty payload still counts as an answer: the optional then holds an empty string, which
    // ends the wait.
    it->second.answer = m->payload ? std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen))
                            : std::string();
    r->m_changed.notify_all();
}

// The broker's PUBACK: a reason code of 128 or more says the access list
// refused the request, which then waits no longer.
void AckRelay::onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*)
{
    auto* r = static_cast<AckRelay*>(self);
    std::lock_guard lock(r->m_mutex);
    const auto it = r->m_byMid.find(mid);
    // The PUBACK can arrive before request() has the lock back and has noted the message id. A
    // refusal is then kept for request() to pick up; say id 7 with reason 135 goes into
    // m_refusedMids[7]. An early acceptance needs no note, as the request goes on waiting for its
    // answer anyway.
    if (it == r->m_byMid.end()) {
        if (reason >= 128)
            r->m_refusedMids[mid] = reason;
        return;
    }
    if (reason >= 128)
        if (const auto w = r->m_waiting.find(it->second); w != r->m_waiting.end())
            w->second.refusedWith = reason;
    r->m_byMid.erase(it);
    r->m_changed.notify_all();
}

AckOutcome AckRelay::request(const std::string& station, const std::string& payload, std::chrono::milliseconds timeout)
{
    const std::string correlation = randomHex(16);
    const std::string topic = "station/" + station + "/cmd/ack";
    const std::string answerTopic = topic + "/answer/" + m_answerLevel;
    {
        // This wait comes before the one for the answer and has a limit of its own: with a timeout
        // of 5 s it lasts at most 2 s, with 500 ms at most 500 ms.
        std::unique_lock lock(m_mutex);
        // A relay that just started has a moment to log in.
        if (!m_changed.wait_for(lock, std::min(timeout, std::chrono::milliseconds(2000)),
                [this] { return m_subscribed; }))
            return {AckOutcome::Kind::NotConnected, "the centre is not connected to the broker"};
        // Registered before publishing, because the answer can arrive before this thread locks
        // again; onMessage would drop it as unknown.
        m_waiting.emplace(correlation, Pending{});
    }
    mosquitto_property* props = nullptr;
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, answerTopic.c_str());
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
        static_cast<std::uint16_t>(correlation.size()));
    // The expiry is in whole seconds, rounded up so that the request does not expire while the
    // caller still waits: 1500 ms gives 2, 2000 ms gives 2, and 0 is raised to 1.
    const auto expiry = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (timeout.count() + 999) / 1000));
    mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expiry);
    int mid = 0;
    const int rc = mosquitto_publish_v5(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
        payload.data(), 1, false, props);
    mosquitto_property_free_all(&props);
    std::unique_lock lock(m_mutex);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_waiting.erase(correlation);
        return {AckOutcome::Kind::Failed, "could not send the request: " + text(rc)};
    }
    // The reference stays valid while the wait releases the lock: other requests add and erase
    // their own entries, and a std::map does not move the rest.
    Pending& pending = m_waiting[correlation];
    if (const auto early = m_refusedMids.find(mid); early != m_refusedMids.end()) {
        pending.refusedWith = early->second;
        m_refusedMids.erase(early);
    } else {
        m_byMid[mid] = correlation;
    }
    // m_changed is shared by all requests, so each wake-up checks this request's own entry. An
    // answer that is there wins over a refusal.
    m_changed.wait_for(lock, timeout, [&] { return pending.answer.has_value() || pending.refusedWith != 0; });
    AckOutcome out;
    if (pending.answer)
        out = {AckOutcome::Kind::Answered, *pending.answer};
    else if (pending.refusedWith != 0)
        out = {AckOutcome::Kind::Failed,
               "the broker refused the request: " + std::string(mosquitto_reason_string(pending.refusedWith))};
    else
        out = {AckOutcome::Kind::TimedOut, {}};
    m_waiting.erase(correlation);
    // The id is still listed if no PUBACK came, or if it came before the id was noted. Left
    // behind, it could tie a later message with the same id to this finished request.
    for (auto it = m_byMid.begin(); it != m_byMid.end();)
        it = it->second == correlation ? m_byMid.erase(it) : std::next(it);
    return out;
}

} // namespace central
