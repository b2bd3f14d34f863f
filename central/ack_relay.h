// Acknowledgements from the page to a station, over MQTT 5 request/response:
// the request {"user":LOGIN,"reason":…} goes to station/<id>/cmd/ack with a
// response topic station/<id>/cmd/ack/answer/<this relay> and correlation
// data of its own; the station acts on it and answers there. The relay is a
// connection apart from the ingest's (a clean session under "<ClientId>-ack"),
// so that an answer never waits behind a backlog of slots.
#pragma once

#include "central/broker_client.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace central {

struct AckOutcome {
    enum class Kind { Answered, NotConnected, TimedOut, Failed } kind = Kind::Failed;
    std::string answer; // the station's answer payload when Answered; otherwise why not
};

class AckRelay {
public:
    AckRelay(BrokerSettings settings, LogLine log = {});
    ~AckRelay();
    AckRelay(const AckRelay&) = delete;
    AckRelay& operator=(const AckRelay&) = delete;

    // Starts the network thread; false (with a log line) when libmosquitto
    // refuses the settings.
    bool start();
    void stop();
    bool ready() const;

    // Sends one request and waits for its answer at most timeout. The broker
    // drops a request still undelivered after the timeout, so that a station
    // coming back later does not act on it.
    AckOutcome request(const std::string& station, const std::string& payload, std::chrono::milliseconds timeout);

private:
    static void onConnect(mosquitto*, void*, int, int, const mqtt5__property*);
    static void onDisconnect(mosquitto*, void*, int, const mqtt5__property*);
    static void onSubscribe(mosquitto*, void*, int, int, const int*, const mqtt5__property*);
    static void onMessage(mosquitto*, void*, const mosquitto_message*, const mqtt5__property*);
    static void onPublish(mosquitto*, void*, int, int, const mqtt5__property*);
    void log(const std::string& line) const;

    BrokerSettings m_settings;
    LogLine m_log;
    std::string m_answerLevel; // the last topic level of this relay's answers
    mosquitto* m_mosq = nullptr;
    bool m_started = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    int m_subscribeMid = -1;
    struct Pending {
        std::optional<std::string> answer;
        int refusedWith = 0; // the broker's reason code when it refused the request
    };
    std::map<std::string, Pending> m_waiting; // correlation → what came
    std::map<int, std::string> m_byMid;       // message id → correlation, until the broker took it
    std::map<int, int> m_refusedMids;         // refusals that came before their id was noted
};

} // namespace central
