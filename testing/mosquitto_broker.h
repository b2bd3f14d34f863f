// A real mosquitto broker for tests: its own scratch folder, a config the
// test writes (a listener on 127.0.0.1 and a free port, no persistence, the
// log on standard error into a file of that folder), started and stopped by
// its pid. Also a subscriber on libmosquitto that keeps every message it gets.
#pragma once

#include "testing/scratch_dir.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testing_peers {

struct BrokerOptions {
    bool tls = false;          // the listener speaks TLS with the certificates of makeCertificates()
    std::string user = {};     // with a password: anonymous clients are refused
    std::string password = {};
    // Sessions and their queued messages survive a restart (kept in the
    // broker's folder), so that a subscriber misses nothing sent while it
    // was reconnecting.
    bool persistent = false;
    // More logins (name, password) beside user, and the broker's ACL file
    // (its lines as mosquitto reads them; none: every login may do anything).
    std::vector<std::pair<std::string, std::string>> moreUsers = {};
    std::string acl = {};
    // Nagle's algorithm off on the client sockets, as a broker set up for low
    // latency has it: a message right behind another goes at once.
    bool noDelay = false;
    // A password file made elsewhere (mosquitto_passwd's form), in place of
    // user and moreUsers: anonymous clients are refused.
    std::filesystem::path passwordFile = {};
    // A second listener, MQTT over websockets for the page (TLS when tls
    // is), on 127.0.0.1 only. It is bound by naming the interface in the
    // listener line: the broker hands websockets listeners to its websockets
    // library, which ignores bind_interface and binds a plain address on
    // every interface ([::]), but binds "lo" to that interface's address.
    bool websockets = false;
    // Lines added at the end of the config (a bridge, say).
    std::string extraConfig = {};
};

// The files of a test certificate authority and a server certificate for
// 127.0.0.1, made with openssl.
struct Certificates {
    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};
Certificates makeCertificates(const std::filesystem::path& dir);

// Runs a program to its end; its output goes to log. True when it exits with 0.
bool runProgram(const std::vector<std::string>& argv, const std::filesystem::path& log);

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerOptions options = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (again on the same port) and waits until it listens.
    bool start();
    // Stops it (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    // Kills it (SIGKILL: no clean goodbye to its clients or bridges) and waits for it.
    void kill();
    bool running() const { return m_pid > 0; }

    int port() const { return m_port; }
    // The websockets listener's port (0 without BrokerOptions::websockets).
    int websocketsPort() const { return m_websocketsPort; }
    const std::filesystem::path& dir() const { return m_dir; }
    const Certificates& certificates() const { return m_certs; }
    // What the broker wrote to its log so far.
    std::string log() const;

private:
    BrokerOptions m_options;
    const testing_support::ScratchDir m_scratch{"mosquitto"};
    const std::filesystem::path m_dir = m_scratch.path();
    Certificates m_certs;
    int m_port = 0;
    int m_websocketsPort = 0;
    pid_t m_pid = -1;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttSubscriber {
public:
    struct Login {
        std::string user;
        std::string password;
        std::filesystem::path caFile; // TLS when set
        std::string clientId;         // a lasting session under this id when set
    };

    MqttSubscriber(int port, const std::string& topic, Login login = {});
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // True once subscribed.
    bool ready(std::chrono::milliseconds wait = std::chrono::seconds(10));

    std::vector<Message> messages() const;
    std::vector<Message> messages(const std::string& topic) const;
    // Waits until pred holds for the messages so far.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& pred, std::chrono::milliseconds wait);

private:
    static void onConnect(mosquitto*, void*, int);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);
    static void onMessage(mosquitto*, void*, const ::mosquitto_message*);

    std::string m_topic;
    mosquitto* m_mosq = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    std::vector<Message> m_messages;
};

} // namespace testing_peers
