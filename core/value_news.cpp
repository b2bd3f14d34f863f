#include "core/value_news.h"

namespace core {

void ValueNews::begin(int pollers, std::chrono::milliseconds period)
{
    {
        std::lock_guard lock(m_mutex);
        m_pollers = pollers < 0 ? 0 : pollers > kMaxPollers ? kMaxPollers : pollers;
        m_period = period;
        m_ended = 0;
    }
    // A waiter still sleeping for a round of the last run looks again.
    m_news.notify_all();
}

void ValueNews::cycleEnded(int poller)
{
    {
        std::lock_guard lock(m_mutex);
        if (poller < 0 || poller >= m_pollers)
            return;
        m_ended |= 1u << poller;
        const std::uint32_t all = m_pollers == 32 ? ~0u : (1u << m_pollers) - 1;
        if (m_ended != all)
            return;
        m_ended = 0;
        ++m_count;
    }
    m_news.notify_all();
}

void ValueNews::changed()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    m_news.notify_all();
}

std::uint64_t ValueNews::count() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool ValueNews::rounds() const
{
    std::lock_guard lock(m_mutex);
    return m_pollers > 0;
}

std::chrono::milliseconds ValueNews::period() const
{
    std::lock_guard lock(m_mutex);
    return m_period;
}

bool ValueNews::wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    // The stop request takes the lock before it wakes, so that it cannot fall
    // between the waiter's last look and its sleep.
    const std::stop_callback wakeOnStop(stop, [this] {
        { std::lock_guard lock(m_mutex); }
        m_news.notify_all();
    });
    std::unique_lock lock(m_mutex);
    const int pollers = m_pollers;
    m_news.wait_until(lock, deadline,
        [&] { return m_count != seen || m_pollers != pollers || stop.stop_requested(); });
    return m_count != seen;
}

} // namespace core
