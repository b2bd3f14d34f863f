// The centre's one MQTT client, on libmosquitto: a lasting session (clean
// session off) under ClientId, so that the broker keeps what the stations
// publish while the centre is away or has paused; the subscription to every
// station's topics at QoS 1, sent again on every connect; a reconnect
// backoff that stop() cuts short.
//
// On the network thread, callbacks only hand over: a live sample (small,
// shown and never stored) is decoded there and goes to its listener; every
// other message the centre keeps goes to the inbox; cmd/… goes nowhere.
// While the inbox is full the client disconnects, and it connects again
// once the inbox drained below half.
#pragma once

#include "central/inbox.h"
#include "central/station_messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace central {

struct BrokerSettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string caFile;        // TLS when set
    std::string user;
    std::string passwordFile;  // its first line; read again at every connect
    std::string clientId = "centrald";
    // Also subscribed (QoS 1) when set: the site bridges' notifications,
    // handed to the site listener as they come.
    std::string siteTopic;
    int keepAliveSeconds = 30;
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{30000};
};

class BrokerClient {
public:
    using Live = std::function<void(const std::string& station, const LiveMessage&, std::int64_t nowUtc)>;

    using Site = std::function<void(const std::string& topic, std::string_view payload, std::int64_t nowUtc)>;

    BrokerClient(BrokerSettings settings, Inbox& inbox, Live live, LogLine log = {});
    // Before start(): who hears the messages of siteTopic.
    void onSite(Site listener) { m_siteListener = std::move(listener); }
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Starts the network thread; false (with a log line) when libmosquitto
    // refuses the settings.
    bool start();
    // Disconnects cleanly and joins the thread; the broker keeps the session.
    void stop();

    bool subscribed() const { return m_subscribed.load(); }
    // For /health: "subscribed", or what the client is waiting for.
    std::string status() const;
    std::uint64_t pauses() const { return m_pauses.load(); }
    std::uint64_t liveReceived() const { return m_live.load(); }

    // "2.0.11": the library this runs with.
    static std::string libraryVersion();

private:
    static void onConnect(mosquitto*, void*, int);
    static void onDisconnect(mosquitto*, void*, int);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);
    static void onMessage(mosquitto*, void*, const mosquitto_message*);

    void run();
    bool connectOnce(std::string& why);
    void waitBackoff();
    void setStatus(std::string s);
    void logLine(const std::string& line) const;
    std::int64_t now() const;

    BrokerSettings m_settings;
    Inbox& m_inbox;
    Live m_liveListener;
    Site m_siteListener;
    LogLine m_log;
    mosquitto* m_mosq = nullptr;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_subscribed{false};
    std::atomic<std::uint64_t> m_pauses{0};
    std::atomic<std::uint64_t> m_live{0};
    int m_subscribeMid = -1;
    bool m_linkUp = false; // this attempt reached CONNACK; network thread only
    std::string m_refusal; // why the broker refused the last login; network thread only
    std::chrono::milliseconds m_retry{0};
    mutable std::mutex m_statusMutex;
    std::string m_status = "not connected";
};

} // namespace central
