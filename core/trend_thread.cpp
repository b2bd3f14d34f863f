#include "core/trend_thread.h"

#include "platform/clock.h"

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
    // One moment for the whole pass: every channel's entry goes into the same slot.
    const std::size_t s = static_cast<std::size_t>(m_clock.now().secondsOfDay()) / period;
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        ChannelRecord& r = m_table.at(i);
        if (r.archived == 0 || r.trend.empty())
            continue;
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
    for (;;) {
        pass();
        // Even a stop requested before run starts gets one pass.
        if (stop.stop_requested())
            return;
        m_clock.sleepFor(kPause, stop);
    }
}

} // namespace core
