// The centre's logins for tests of its broker: the files of
// scripts/central_users.py made from a list of users, and an MQTT client
// that logs in, publishes once and keeps what the broker answered.
#pragma once

#include "testing/mosquitto_broker.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace centre_testing {

// The logins of a list, made by the centre's own tool: "NAME ROLE" lines in,
// the broker's files and "login: NAME PASSWORD ROLE" lines out.
struct Logins {
    std::filesystem::path dir;
    std::map<std::string, std::string> passwords;
    std::string acl() const
    {
        std::ifstream in(dir / "mosquitto.acl", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path passwordFile() const { return dir / "mosquitto.passwd"; }
};

inline Logins makeLogins(const std::filesystem::path& dir, const std::string& list)
{
    Logins l{dir / "logins", {}};
    std::ofstream(dir / "users.txt") << list;
    const std::filesystem::path out = dir / "central_users.out";
    const bool ok = testing_peers::runProgram(
        {"/usr/bin/python3", CENTRAL_USERS_SCRIPT, (dir / "users.txt").string(), l.dir.string()}, out);
    std::ifstream file(out);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_TRUE(ok) << text;
    std::istringstream in(text);
    for (std::string word, name, password, role; in >> word >> name >> password >> role;)
        if (word == "login:")
            l.passwords[name] = password;
    return l;
}

// A client over TLS that publishes once and keeps the CONNACK's code and the
// PUBACK's reason code. With MQTT 5 mosquitto answers a publish its access
// list refuses with 135 (not authorized); MQTT 3.1.1 has no reason codes,
// and such a publish is acknowledged as any other and dropped.
class MqttPublisher {
public:
    MqttPublisher(int port, const std::string& user, const std::string& password, const std::filesystem::path& caFile,
        int protocol = MQTT_PROTOCOL_V5)
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
        mosquitto_tls_set(m_mosq, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (!user.empty())
            mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
        mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
            auto* p = static_cast<MqttPublisher*>(self);
            std::lock_guard lock(p->m_mutex);
            p->m_connack = rc;
            p->m_changed.notify_all();
        });
        mosquitto_publish_v5_callback_set(m_mosq, [](mosquitto*, void* self, int, int reason, const mosquitto_property*) {
            auto* p = static_cast<MqttPublisher*>(self);
            std::lock_guard lock(p->m_mutex);
            p->m_reason = reason;
            p->m_changed.notify_all();
        });
        mosquitto_loop_start(m_mosq);
        mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
    }
    ~MqttPublisher()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // The CONNACK's code; -1 when none came.
    int connack()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_connack >= 0; });
        return m_connack;
    }
    // The CONNACK's code, then the PUBACK's reason code (QoS 1); -1 when none came.
    std::pair<int, int> publish(const std::string& topic, const std::string& payload)
    {
        if (connack() != 0)
            return {m_connack, -1};
        std::unique_lock lock(m_mutex);
        m_reason = -1;
        lock.unlock();
        mosquitto_publish_v5(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false,
            nullptr);
        lock.lock();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reason >= 0; });
        return {m_connack, m_reason};
    }

private:
    mosquitto* m_mosq = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connack = -1;
    int m_reason = -1;
};

} // namespace centre_testing
