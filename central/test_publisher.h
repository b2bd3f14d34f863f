// A station's side of the broker for the centre's tests: QoS 1 messages,
// each acknowledged by the broker before publish() returns.
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace central_testing {

class TestPublisher {
public:
    explicit TestPublisher(int port)
    {
        mosquitto_lib_init();
        // No client id, so a clean session is required; this comes back to the callback as its
        // self argument.
        m_mosq = mosquitto_new(nullptr, true, this);
        // Runs on the library's network thread once the loop is started, hence the mutex around
        // the count.
        mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* self, int) {
            auto* p = static_cast<TestPublisher*>(self);
            std::lock_guard lock(p->m_mutex);
            ++p->m_acked;
            p->m_changed.notify_all();
        });
        EXPECT_EQ(mosquitto_connect(m_mosq, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
        mosquitto_loop_start(m_mosq);
    }
    // The disconnect lets the network thread finish, loop_stop without force then waits for it,
    // and only after that may the client be freed.
    ~TestPublisher()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    // Message n waits until n callbacks have been counted, for at most ten seconds, and returns
    // false if they do not come. The mutex is released before mosquitto_publish, since the
    // callback takes it as well.
    bool publish(const std::string& topic, const std::string& payload, int qos = 1, bool retain = false)
    {
        int sent = 0;
        {
            std::lock_guard lock(m_mutex);
            sent = ++m_sent;
        }
        if (mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                retain) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_acked >= sent; });
    }

private:
    mosquitto* m_mosq = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_sent = 0;
    int m_acked = 0;
};

} // namespace central_testing
