#include "trends/trend_page_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trends {

LiveTrendLogic::LiveTrendLogic(bool discrete, int period, int spanMinutes, int idleMinutes)
    : m_discrete(discrete)
    , m_period(std::max(period, 1))
    , m_spanMinutes(std::max(spanMinutes, 1))
    , m_idleMinutes(std::max(idleMinutes, 1))
{
}

// The present lies in the middle, which leaves half the span free for the line to grow into.
TimeWindow LiveTrendLogic::startWindow(double now) const
{
    const double start = now - span() / 2;
    return {start, start + span()};
}

double LiveTrendLogic::startLineOrigin(const TimeWindow& w) const
{
    return oleMidnight(w.end);
}

int LiveTrendLogic::startPointCount(double now) const
{
    return slotOfDay(now, m_period);
}

LiveTrendLogic::TickPlan LiveTrendLogic::tick(const TimeWindow& window, double now) const
{
    TickPlan plan;
    TimeWindow w = window;
    const auto s = fromOleDate(w.start);
    const auto n = fromOleDate(now);
    // Past midnight the window still starts late on the day before; a start
    // whose hour, minute and second all exceed the present's moves to now.
    if (s.hour > n.hour && s.minute > n.minute && s.second > n.second) {
        w = {now, now + span()};
        plan.dayChangeWindow = w;
    }
    const int slotNow = slotOfDay(n, m_period);
    const double today = oleMidnight(now);
    if (oleMidnight(w.start) < today) {
        // A window that begins on the day before: the buffers hold today, so
        // the lines run from this midnight to now. Drawing from the start's
        // slot would put a couple of yesterday's entries there and leave
        // today blank until the window start passes midnight.
        plan.firstEntry = 0;
        plan.count = slotNow + 1;
        plan.x0 = today;
    } else {
        const int slotStart = std::max(slotOfDay(w.start, m_period), 0);
        const int m = std::max(slotNow - slotStart, 1);
        plan.firstEntry = slotStart;
        plan.count = m + 1;
        // Entry s belongs to the moment s·period after midnight of the start's day.
        plan.x0 = oleMidnight(w.start) + slotStart * step();
    }
    if (m_cursorFollows)
        plan.cursorTo = now;
    if (live() && now > w.end)
        plan.followWindow = around(now);
    return plan;
}

int LiveTrendLogic::cursorMoved(double x, double now)
{
    if (x + kOneSecond >= now)
        m_cursorFollows = true;
    const int slot = slotOfDay(x, m_period) - (m_discrete ? 1 : 0);
    return std::max(slot, 0);
}

void LiveTrendLogic::clicked(double cursorX, double now)
{
    if (cursorX - kOneSecond < now)
        m_cursorFollows = false;
}

bool LiveTrendLogic::idleReturn(double now)
{
    // In whole milliseconds: a day's fraction is seldom exact.
    const double idleMs = std::round((now - m_lastInput) * 86400000.0);
    if (live() || idleMs < m_idleMinutes * 60000.0)
        return false;
    m_windowFollows = m_cursorFollows = true;
    return true;
}

std::string LiveTrendLogic::headerText(double t) const
{
    const platform::LocalDateTime c = fromOleDate(t);
    if (m_cursorFollows)
        return cursorHeaderText(c);
    char text[96];
    std::snprintf(text, sizeof text, "курсор %.2d:%.2d:%.2d — End: текущие значения", c.hour, c.minute, c.second);
    return text;
}

TimeWindow LiveTrendLogic::around(double centre) const
{
    return {centre - span() / 2, centre + span() / 2};
}

LiveTrendLogic::KeyPlan LiveTrendLogic::keyPressedImpl(int code, double cursorX, double now, int rereadSpan)
{
    KeyPlan plan;
    if (code == key::kLeft) {
        m_cursorFollows = false;
    } else if (code == key::kHome) {
        m_windowFollows = false;
        const double midnight = oleMidnight(now);
        plan.window = TimeWindow{midnight, midnight + span()};
    } else if (code == key::kEnd) {
        m_windowFollows = m_cursorFollows = true;
        const double start = now - span() / 2;
        plan.window = TimeWindow{start, start + span()};
    } else if (code > key::kDigit0 && code <= key::kDigit6) {
        m_spanMinutes = (code - key::kDigit0) * 10;
        plan.window = around(cursorX);
    } else if (code == key::kDigit0) {
        m_spanMinutes = std::max(rereadSpan, 1);
        plan.window = around(cursorX);
        plan.valueRange = valueRange();
    }
    return plan;
}

} // namespace trends
