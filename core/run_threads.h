// The threads of one run of acquisition, with their common stop request.
#pragma once

#include "core/run_component.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class RunThreadGroup final : public RunThreads {
public:
    RunThreadGroup();
    // Requests stop and joins every thread, however long that takes.
    ~RunThreadGroup() override;
    RunThreadGroup(const RunThreadGroup&) = delete;
    RunThreadGroup& operator=(const RunThreadGroup&) = delete;

    std::stop_token stopToken() const override { return m_stop.get_token(); }
    bool spawn(std::string name, ThreadPriority priority, Body body) override;

    void requestStop() { m_stop.request_stop(); }
    bool stopRequested() const { return m_stop.stop_requested(); }

    // Waits until every thread body has returned, or timeout has passed.
    // Returns true when all have ended; from then on spawn() refuses.
    bool waitFinished(std::chrono::milliseconds timeout);
    bool finished();

private:
    std::stop_source m_stop;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_active = 0;
    bool m_sealed = false;
    std::vector<std::jthread> m_threads;
    int m_baseNice = 0;
};

// Names the calling thread and sets its priority relative to baseNice (the
// nice value of the thread that made the run). Best effort: a refusal is ignored.
void applyThreadSettings(const std::string& name, ThreadPriority priority, int baseNice);
// The calling thread's nice value (0 where the system has none).
int currentThreadNice();

} // namespace core
