// One run's connection to the broker on libmosquitto: the client and its
// will, the login and TLS, the network loop, reconnects, and the messages in
// flight until the broker acknowledges them.
//
//   station/<id>/state   retained: "online" on every connect, "stopped" at the
//                        end of the run; the will says "offline"
//
// The connection speaks MQTT 5, so that a request to the station can carry
// the topic and the correlation data of its answer.
//
// A message may carry a position in a stream of the forward store (a slot
// key, a journal offset). The broker acknowledges messages in any order, but a
// position counts as the broker's only once it and every message handed over
// before it are acknowledged, so that what is kept never jumps a gap.
//
// Threading contract. The session belongs to the publisher thread of its run:
// every call, and every hook it calls, happens on that thread (the library's
// callbacks run within the library's loop steps and its publish calls). The counters
// are written there and may be read from any thread.
#pragma once

#include "publish/publisher_config.h"
#include "platform/wake_signal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace platform {
class Clock;
class Notices;
} // namespace platform

namespace publish {

// What the connection did, over every run of a publisher.
struct SessionCounters {
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> sent{0};         // messages handed to the broker
    std::atomic<std::uint64_t> acknowledged{0}; // of them, acknowledged
    std::atomic<std::uint64_t> connects{0};
};

// The forward store's streams; Other messages carry no position.
enum class Stream { Values, Journal, Other };

// A message on a topic the session subscribed to, with what an MQTT 5
// request carries for its answer.
struct Received {
    std::string topic;
    std::string payload;
    std::string responseTopic; // empty: no answer is wanted
    std::string correlation;   // binary, sent back unchanged; empty when none
};

class MqttSession {
public:
    struct Hooks {
        std::function<void(std::string)> error;                // the last failure; empty once connected
        std::function<void(Stream, std::int64_t)> acknowledged; // a position the broker now holds
        // A message on a subscribed topic, handed over after the network turn
        // that brought it (never from within the library's callback).
        std::function<void(const Received&)> received = {};
    };

    // retained: the retained messages (topic, payload) sent after "online" on every connect.
    MqttSession(PublisherConfig config, std::vector<std::pair<std::string, std::string>> retained,
        platform::Clock& clock, platform::Notices& notices, SessionCounters& counters, Hooks hooks);
    ~MqttSession();
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Opens the library (said when it cannot be) and checks that the password
    // file (when one is set) can be read; the password
    // itself is read again at each connect and kept no longer. False, and
    // said, when it cannot.
    bool prepare();

    // With no client: waits towards the next attempt, or makes it, and returns
    // false. With one: returns true at once.
    bool open(std::stop_token stop);

    // One turn of the network loop: it waits for the broker's socket, for wake
    // (raised when something is queued to send) or, at the longest, for its own
    // timer, which keeps the connection alive (shorter while busy, and no longer
    // than longest, when the caller has something of its own due). True when the
    // broker accepted the connection in this turn: sending starts afresh from what
    // it acknowledged. A failure drops the client and the next open() tries again.
    bool service(bool busy, const platform::WakeSignal* wake = nullptr,
        std::chrono::milliseconds longest = std::chrono::milliseconds::max());

    bool connected() const { return m_connected; }
    // Room for another message: fewer than kMaxInFlight unacknowledged and the connection not lost.
    bool room() const;
    // Hands a message to the library; false when the connection is lost.
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, Stream stream,
        std::optional<std::int64_t> position = std::nullopt);

    // Subscribes to topic with QoS 1 at every connect, so that a reconnect
    // subscribes again. Called before the first open().
    void subscribeOnConnect(std::string topic);
    // Sends payload to request's response topic with its correlation data
    // (QoS 1); false when it cannot go (no connection, a topic that cannot be
    // published to).
    bool answer(const Received& request, const std::string& payload);

    // At the end of a run: "stopped", then what is in flight acknowledged
    // (within a bound), then a clean disconnect.
    void finish();

    // Messages handed to the library and not yet acknowledged; beyond this the
    // rest waits in the publisher's own queue.
    static constexpr std::size_t kMaxInFlight = 100;
    // Messages taken from one network turn; a flood beyond this is dropped.
    static constexpr std::size_t kMaxReceived = 16;

private:
    struct InFlight {
        int mid = 0;
        Stream stream = Stream::Other;
        std::int64_t position = 0; // the slot key, or the journal offset after the line
        bool hasPosition = false;
        bool acknowledged = false;
    };

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props);

    bool connect();
    int turn(int timeoutMs, const platform::WakeSignal* wake);
    void connectReplied(int rc);
    void begin();
    void acknowledge(int mid);
    void take(const mosquitto_message& message, const mqtt5__property* props);
    void handOverReceived();
    void say(const std::string& text);
    void fail(const std::string& text, bool say);
    void dropClient();
    void retryLater();

    const PublisherConfig m_config;
    const std::vector<std::pair<std::string, std::string>> m_retained;
    const std::string m_broker; // "host:port"
    platform::Clock& m_clock;
    platform::Notices& m_notices;
    SessionCounters& m_counters;
    const Hooks m_hooks;

    mosquitto* m_mosq = nullptr;
    bool m_connected = false;
    bool m_lost = false;
    bool m_connackArrived = false;
    bool m_said = false;
    std::optional<int> m_refused;
    std::chrono::steady_clock::time_point m_connectDeadline;
    std::chrono::steady_clock::time_point m_nextAttempt;
    std::chrono::milliseconds m_retry;
    std::deque<InFlight> m_inFlight;
    std::vector<std::string> m_subscriptions;
    std::deque<Received> m_received;
};

} // namespace publish
