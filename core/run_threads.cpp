#include "core/run_threads.h"

#include <system_error>

#if defined(__linux__)
#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace core {

namespace {

// Steps of the nice value for the priorities above and below normal.
int niceOffset(ThreadPriority p)
{
    switch (p) {
    case ThreadPriority::Highest:
        return -2;
    case ThreadPriority::Lowest:
        return 2;
    case ThreadPriority::Normal:
        break;
    }
    return 0;
}

} // namespace

int currentThreadNice()
{
#if defined(__linux__)
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? n : 0;
#else
    return 0;
#endif
}

void applyThreadSettings(const std::string& name, ThreadPriority priority, int baseNice)
{
#if defined(__linux__)
    // A Linux thread name holds at most 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // Threads inherit the nice value of their creator; set it from the run's base.
    // Raising priority needs a privilege an ordinary process lacks: then the
    // thread simply keeps the priority it inherited.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), baseNice + niceOffset(priority));
#else
    (void)name;
    (void)priority;
    (void)baseNice;
#endif
}

RunThreadGroup::RunThreadGroup()
    : m_baseNice(currentThreadNice())
{
}

RunThreadGroup::~RunThreadGroup()
{
    m_stop.request_stop();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_sealed = true;
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

bool RunThreadGroup::spawn(std::string name, ThreadPriority priority, Body body)
{
    std::lock_guard lock(m_mutex);
    if (m_sealed)
        return false;
    ++m_active;
    const std::stop_token token = m_stop.get_token();
    const int baseNice = m_baseNice;
    try {
        m_threads.emplace_back([this, name = std::move(name), priority, baseNice, token,
                                   body = std::move(body)] {
            applyThreadSettings(name, priority, baseNice);
            body(token);
            std::lock_guard lock(m_mutex);
            --m_active;
            m_ended.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread could be had: it never ran, so the run must not wait for it.
        --m_active;
        return false;
    }
    return true;
}

bool RunThreadGroup::waitFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_ended.wait_for(lock, timeout, [this] { return m_active == 0; }))
        return false;
    m_sealed = true;
    return true;
}

bool RunThreadGroup::finished()
{
    return waitFinished(std::chrono::milliseconds(0));
}

} // namespace core
