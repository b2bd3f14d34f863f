// A client of the centre for tests, speaking MQTT 5 on libmosquitto: it sends
// requests with a response topic and correlation data, and keeps every answer
// that arrives on its response topic.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace testing_peers {

struct Answer {
    std::string topic;
    std::string payload;
    std::string correlation; // empty when the answer carried none
};

class Mqtt5Requester {
public:
    // Subscribes to answerTopic once connected; logs in when user is set.
    Mqtt5Requester(int port, std::string answerTopic, const std::string& user = {}, const std::string& password = {});
    ~Mqtt5Requester();
    Mqtt5Requester(const Mqtt5Requester&) = delete;
    Mqtt5Requester& operator=(const Mqtt5Requester&) = delete;

    // True once connected and subscribed.
    bool ready(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // Publishes payload to topic with QoS 1, naming the answer topic (unless
    // withAnswerTopic is false) and the correlation data (when not empty).
    bool request(const std::string& topic, const std::string& payload, const std::string& correlation,
        bool withAnswerTopic = true);

    std::vector<Answer> answers() const;
    // Waits until pred holds for the answers so far.
    bool waitFor(const std::function<bool(const std::vector<Answer>&)>& pred, std::chrono::milliseconds wait);

private:
    static void onConnect(mosquitto*, void*, int);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);
    static void onMessage(mosquitto*, void*, const mosquitto_message*, const mqtt5__property*);

    const std::string m_answerTopic;
    mosquitto* m_mosq = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    std::vector<Answer> m_answers;
};

} // namespace testing_peers
