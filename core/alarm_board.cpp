/*
 * Holds one alarm entry per channel slot, with a single mutex over all of them. Each operation
 * that alters an entry bumps the change counter inside the lock and calls changed() once the lock
 * is gone. clear() leaves the acknowledgement alone, so acknowledge() still finds an alarm that
 * has ended. clearAll() and resume() close and open the gate that raise() checks.
 */
#include "core/alarm_board.h"

namespace core {

namespace {

bool inRange(int channel) { return channel >= 0 && channel < kChannelSlots; }

} // namespace

AlarmBoard::AlarmBoard(platform::Clock& clock)
    : m_clock(clock)
{
}

void AlarmBoard::raise(int channel, AlarmLimit limit)
{
    if (!inRange(channel))
        return;
    const platform::ZonedDateTime now = m_clock.zonedNow();
    std::unique_lock lock(m_mutex);
    if (!m_measuring)
        return;
    ChannelAlarm& a = m_channels[static_cast<std::size_t>(channel)];
    if (!a.active) {
        a.active = true;
        // clear() leaves the old limits in the entry, so a new alarm must start from none.
        a.limits = kNoLimit;
        a.since = now.local;
        a.sinceUtc = now.utcMs;
        ++m_raised;
    }
    a.limits |= limit;
    a.acknowledged = false;
    ++m_changes;
    // std::mutex is not recursive: a listener reading the board under this lock would deadlock.
    lock.unlock();
    changed();
}

void AlarmBoard::clear(int channel)
{
    if (!inRange(channel))
        return;
    {
        std::lock_guard lock(m_mutex);
        ChannelAlarm& a = m_channels[static_cast<std::size_t>(channel)];
        if (!a.active)
            return;
        a.active = false;
        ++m_changes;
    }
    changed();
}

void AlarmBoard::clearAll()
{
    {
        std::lock_guard lock(m_mutex);
        // Closing the gate and wiping the entries under one lock leaves a concurrent raise() two
        // outcomes: wiped here or ignored afterwards.
        m_measuring = false;
        m_channels.fill(ChannelAlarm{});
        ++m_changes;
    }
    changed();
}

void AlarmBoard::resume()
{
    std::lock_guard lock(m_mutex);
    m_measuring = true;
}

int AlarmBoard::acknowledge(const std::string& user)
{
    const platform::LocalDateTime now = m_clock.now();
    int count = 0;
    AcknowledgeListener listener;
    {
        std::lock_guard lock(m_mutex);
        for (ChannelAlarm& a : m_channels) {
            if (a.acknowledged)
                continue;
            a.acknowledged = true;
            ++count;
        }
        if (count == 0)
            return 0;
        ++m_changes;
        // Copied under the lock, so the call below is unaffected if setAcknowledgeListener()
        // replaces the member meanwhile.
        listener = m_listener;
    }
    changed();
    if (listener)
        listener(now, user);
    return count;
}

ChannelAlarm AlarmBoard::channel(int channel) const
{
    if (!inRange(channel))
        return {};
    std::lock_guard lock(m_mutex);
    return m_channels[static_cast<std::size_t>(channel)];
}

AlarmSummary AlarmBoard::summary() const
{
    AlarmSummary s;
    std::lock_guard lock(m_mutex);
    for (const ChannelAlarm& a : m_channels) {
        // A bool adds 0 or 1; an active, unacknowledged channel counts in both sums.
        s.active += a.active;
        s.unacknowledged += !a.acknowledged;
    }
    s.raised = m_raised;
    return s;
}

std::uint64_t AlarmBoard::changes() const
{
    std::lock_guard lock(m_mutex);
    return m_changes;
}

void AlarmBoard::changed() const
{
    if (m_changeListener)
        m_changeListener();
}

void AlarmBoard::setAcknowledgeListener(AcknowledgeListener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

} // namespace core
