#include "core/trend_thread.h"

#include "platform/clock.h"

#include <algorithm>
#include <cmath>

namespace core {

TrendThread::TrendThread(ChannelTable& table, platform::Clock& clock)
    : m_table(table)
    , m_clock(clock)
{
}

int TrendThread::pass()
{
    int written = 0;
    const std::size_t period = static_cast<std::size_t>(m_table.tPeriod());
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        ChannelRecord& r = m_table.at(i);
        if (r.archived == 0 || r.trend.empty())
            continue;
        const std::size_t s = static_cast<std::size_t>(m_clock.now().secondsOfDay()) / period;
        if (s >= r.trend.size())
            continue;
        // In an empty range every value is 0 %, a value that is not a number
        // too; the marker is the entry that reads so there.
        const double v = std::isnan(r.currentValue()) && r.scaleLow == r.scaleHigh ? kNoValue : r.currentValue();
        r.trend.setValue(s, v);
        ++written;
        // The next slot shows the latest value until its own time comes.
        if (s + 1 < r.trend.size()) {
            r.trend.setValue(s + 1, v);
            ++written;
        }
    }
    return written;
}

void TrendThread::run(std::stop_token stop)
{
    ValueNews& news = m_table.news();
    for (;;) {
        // Read before the pass: news that comes during it wakes the wait below.
        const std::uint64_t seen = news.count();
        const platform::LocalDateTime t = m_clock.now();
        pass();
        if (stop.stop_requested())
            return;
        if (!news.rounds()) {
            m_clock.sleepFor(kPause, stop);
            continue;
        }
        // The pass filled this slot and the next. The one after must be
        // filled before it begins, fresh values or not, so the next pass comes
        // within the next slot: at the latest kSlotMargin before it ends, so
        // that a round that comes just after that end does not leave the
        // present slot empty for a page that reads it then.
        const long long period = m_table.tPeriod();
        const long long slotAfterNext = (t.secondsOfDay() / period + 2) * period;
        const auto now = std::chrono::steady_clock::now();
        const auto slotDeadline = now
            + std::chrono::milliseconds((slotAfterNext - t.secondsOfDay()) * 1000 - t.millisecond) - kSlotMargin;
        news.wait(seen, std::min(slotDeadline, now + news.period() + kPause), stop);
    }
}

} // namespace core
