/*
 * Sends MQTT 5 requests and gathers the answers, with the library's network thread and the test's
 * thread meeting at m_mutex and m_changed. Connecting leads to subscribing, and the broker's
 * acknowledgement lets ready() return true; a test should wait for that before its first request,
 * or an answer could come before the subscription exists. Each request goes out with its own
 * property list, and each answer is stored with the correlation data that lets the test match it
 * to its request.
 */
#include "testing/mqtt5_requester.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <mutex>

namespace testing_peers {

namespace {
std::once_flag g_init;
}

Mqtt5Requester::Mqtt5Requester(int port, std::string answerTopic, const std::string& user, const std::string& password)
    : m_answerTopic(std::move(answerTopic))
{
    std::call_once(g_init, [] { mosquitto_lib_init(); });
    m_mosq = mosquitto_new(nullptr, true, this);
    // Must come before connecting: the library otherwise speaks MQTT 3.1.1, which has no
    // properties to carry a response topic or correlation data.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(m_mosq, &Mqtt5Requester::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &Mqtt5Requester::onSubscribe);
    // The v5 form of the callback is the one that is handed the message's properties.
    mosquitto_message_v5_callback_set(m_mosq, &Mqtt5Requester::onMessage);
    if (!user.empty())
        mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_mosq);
}

Mqtt5Requester::~Mqtt5Requester()
{
    mosquitto_disconnect(m_mosq);
    // Joins the network thread, so the callbacks are over before the handle and the members go.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

// Runs again after a reconnect, which renews the subscription that the clean session lost.
void Mqtt5Requester::onConnect(mosquitto* m, void* self, int rc)
{
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<Mqtt5Requester*>(self)->m_answerTopic.c_str(), 1);
}

void Mqtt5Requester::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* s = static_cast<Mqtt5Requester*>(self);
    std::lock_guard lock(s->m_mutex);
    s->m_subscribed = true;
    s->m_changed.notify_all();
}

void Mqtt5Requester::onMessage(mosquitto*, void* self, const mosquitto_message* m, const mqtt5__property* props)
{
    auto* s = static_cast<Mqtt5Requester*>(self);
    Answer a{m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), {}};
    void* data = nullptr;
    std::uint16_t length = 0;
    // Gives null when the answer has no correlation data, which leaves the field empty. Otherwise
    // data is a copy made for the caller, to be released with free().
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        a.correlation.assign(static_cast<const char*>(data), length);
        std::free(data);
    }
    // Taken only once the answer is complete, so the test's thread is not held up by the copying.
    std::lock_guard lock(s->m_mutex);
    s->m_answers.push_back(std::move(a));
    s->m_changed.notify_all();
}

bool Mqtt5Requester::ready(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [this] { return m_subscribed; });
}

bool Mqtt5Requester::request(
    const std::string& topic, const std::string& payload, const std::string& correlation, bool withAnswerTopic)
{
    // Null is an empty property list; the first add call creates it. With no answer topic and an
    // empty correlation it stays null, and the message goes out without these properties.
    mosquitto_property* props = nullptr;
    if (withAnswerTopic)
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, m_answerTopic.c_str());
    // MQTT gives binary properties a 16-bit length, so correlation may have at most 65535 bytes.
    if (!correlation.empty())
        mosquitto_property_add_binary(
            &props, MQTT_PROP_CORRELATION_DATA, correlation.data(), static_cast<std::uint16_t>(correlation.size()));
    const int rc = mosquitto_publish_v5(
        m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false, props);
    // The publish call does not take over the list, so it is freed here whether or not publishing
    // succeeded.
    mosquitto_property_free_all(&props);
    // True says that the library took the message, not that the broker has acknowledged it or that
    // anyone has answered.
    return rc == MOSQ_ERR_SUCCESS;
}

std::vector<Answer> Mqtt5Requester::answers() const
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

// pred runs under m_mutex, so it must look only at the list it is given; calling answers() from it
// would deadlock.
bool Mqtt5Requester::waitFor(const std::function<bool(const std::vector<Answer>&)>& pred, std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return pred(m_answers); });
}

} // namespace testing_peers
