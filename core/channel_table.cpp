/*
 * Fills the channel slots before the threads start, then passes set-point values between operator
 * and poller. load() sizes the trend buffers, whose entries trendValue() gives in percent of
 * range. handOverSetpoint() and storeReadBack() share a mutex and the written flag, so a pending
 * value wins over a read-back. waitForHandOver() sleeps on the count that each hand-over moves.
 */
#include "core/channel_table.h"

#include <cmath>
#include <limits>

namespace core {

void TrendBuffer::resize(std::size_t n)
{
    m_data = n ? std::make_unique<std::atomic<float>[]>(n) : nullptr;
    for (std::size_t i = 0; i < n; ++i)
        m_data[i].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    m_size = n;
}

int effectiveTPeriod(long long stored)
{
    // Clamped while still a long long, before the narrowing to int: 5000000000 gives 1000000000.
    if (stored < 1)
        return 1;
    if (stored > 1000000000LL)
        return 1000000000;
    return static_cast<int>(stored);
}

void ChannelTable::load(const std::vector<ChannelDescription>& channels, int tPeriod)
{
    m_tPeriod = effectiveTPeriod(tPeriod);
    // Rounds down: a period of 7 gives 12342 entries.
    const std::size_t perDay = static_cast<std::size_t>(kSecondsPerDay / m_tPeriod);
    const std::size_t n = std::min(channels.size(), m_slots.size());
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        ChannelRecord& r = m_slots[i];
        // Slots past the list get a default description, which erases what an earlier load left
        // there.
        const ChannelDescription d = i < n ? channels[i] : ChannelDescription{};
        r.code = d.code;
        r.name = d.name;
        r.unit = d.unit;
        r.scaleLow = d.scaleLow;
        r.scaleHigh = d.scaleHigh;
        r.techLow = d.techLow;
        r.techHigh = d.techHigh;
        r.alarmLow = d.alarmLow;
        r.alarmHigh = d.alarmHigh;
        r.measured = d.measured;
        r.alarmState.store(d.alarmState, std::memory_order_relaxed);
        r.archived = d.archived;
        r.written.store(1, std::memory_order_relaxed);
        r.deviceAddress = d.deviceAddress;
        r.registerAddress = d.registerAddress;
        r.value.store(kNoValue, std::memory_order_relaxed);
        r.decimals = d.decimals;
        r.kind = d.kind;
        r.registerClass = d.registerClass;
        r.dataType = d.dataType;
        r.trend.resize(i < n && d.archived != 0 ? perDay : 0);
    }
    // An empty list gives -1, so count() is 0 and archivedChannels() finds nothing.
    m_lastIndex.store(static_cast<std::int32_t>(n) - 1, std::memory_order_relaxed);
    nextDayFileReady.store(0, std::memory_order_relaxed);
}

void ChannelTable::handOverSetpoint(int i, double value)
{
    ChannelRecord& r = at(i);
    {
        std::lock_guard lock(m_setpointMutex);
        r.value.store(value);
        r.written.store(0);
        // Counted under the mutex, so a waiter cannot test the old count and then miss the
        // notification.
        ++m_handOvers;
    }
    m_handedOver.notify_all();
    m_news.changed();
}

std::uint64_t ChannelTable::setpointHandOvers() const
{
    std::lock_guard lock(m_setpointMutex);
    return m_handOvers;
}

bool ChannelTable::waitForHandOver(
    std::uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    std::unique_lock lock(m_setpointMutex);
    // The count is tested before sleeping, so a hand-over made since seen was read returns true at
    // once.
    return m_handedOver.wait_until(lock, stop, deadline, [&] { return m_handOvers != seen; });
}

bool ChannelTable::storeReadBack(int i, double value)
{
    ChannelRecord& r = at(i);
    std::lock_guard lock(m_setpointMutex);
    if (r.written.load() == 0)
        return false;
    r.value.store(value);
    return true;
}

std::vector<int> ChannelTable::archivedChannels() const
{
    std::vector<int> out;
    for (int i = 0; i <= lastIndex(); ++i)
        if (at(i).archived != 0)
            out.push_back(i);
    return out;
}

double percentOfRange(double scaleLow, double scaleHigh, double v)
{
    const double span = std::fabs(scaleHigh - scaleLow);
    if (span == 0)
        return 0;
    // On a scale from 100 down to 0, 25 gives (25 - 100) / 100 * 100 = -75, negated below to 75.
    // Values outside the scale are not clamped.
    const double p = (v - scaleLow) / span * 100.0;
    return scaleLow > scaleHigh ? -p : p;
}

double trendValue(const ChannelRecord& r, std::size_t s)
{
    const double v = r.trend.value(s);
    // 11111 is exact in a float, so the marker still compares equal after storage.
    if (std::isnan(v) || (r.scaleLow != r.scaleHigh && v == kNoValue))
        return std::numeric_limits<double>::quiet_NaN();
    return percentOfRange(r, v);
}

} // namespace core
