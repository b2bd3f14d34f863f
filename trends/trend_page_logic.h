// The decisions of the live trend pages, apart from any widget: how the time
// window follows the present, which trend slot the cursor reads, when the page
// stops following it. The pages feed in the times and the plot's state and
// apply what comes back. Times are automation dates (ole_date.h).
#pragma once

#include "widgets/graph_logic.h"

#include <cstdint>
#include <optional>

namespace trends {

class LiveTrendLogic {
public:
    LiveTrendLogic(bool discrete, int period, int spanMinutes);

    bool discrete() const { return m_discrete; }
    bool live() const { return !m_history; }
    int period() const { return m_period; }
    int spanMinutes() const { return m_spanMinutes; }
    double span() const { return m_spanMinutes * kOneMinute; }
    double step() const { return m_period / 86400.0; }
    ValueRange valueRange() const { return m_discrete ? kDiscreteValueRange : kAnalogValueRange; }

    // Page start: the window [now - span/2, start + span]; the lines begin at
    // midnight of the day the window ends and hold the slots before now.
    TimeWindow startWindow(double now) const;
    double startLineOrigin(const TimeWindow& w) const;
    int startPointCount(double now) const;

    struct TickPlan {
        std::optional<TimeWindow> dayChangeWindow; // set before the lines
        double x0 = 0;          // where the first entry is drawn
        std::int64_t firstEntry = 0;
        std::int64_t count = 0; // entries from firstEntry
        std::optional<double> cursorTo; // live only: the cursor goes to now
        std::optional<TimeWindow> followWindow; // set after the cursor moved
    };
    // One tick of the plot, given its window now.
    TickPlan tick(const TimeWindow& window, double now) const;

    // Cursor moved to x: the page becomes live again when x is within a
    // second of now. Returns the trend slot the read-out shows.
    int cursorMoved(double x, double now);
    // A click with the cursor at x: a cursor in the past makes the page history.
    void clicked(double cursorX, double now);
    // The user zoomed or panned: the window stays where the user put it.
    void viewMovedByUser() { m_history = true; }

    struct KeyPlan {
        std::optional<TimeWindow> window;
        std::optional<ValueRange> valueRange;
    };
    // rereadSpan is asked for "TrendRange" when the digit key 0 is pressed.
    template <typename Reread>
    KeyPlan keyPressed(int code, double cursorX, double now, Reread rereadSpan)
    {
        return keyPressedImpl(code, cursorX, now, code == key::kDigit0 ? rereadSpan() : 0);
    }

private:
    KeyPlan keyPressedImpl(int code, double cursorX, double now, int rereadSpan);
    TimeWindow around(double centre) const;

    bool m_discrete;
    int m_period;
    int m_spanMinutes;
    bool m_history = false;
};

} // namespace trends
