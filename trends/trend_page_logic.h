// The decisions of the live trend pages, apart from any widget: how the time
// window follows the present, which trend slot the cursor reads, when the page
// stops following it, what the header says while the read-outs show a moment
// of the past, and when the page goes back to the present by itself. The
// pages feed in the times and the plot's state and
// apply what comes back. Times are automation dates (ole_date.h).
#pragma once

#include "widgets/graph_logic.h"

#include <cstdint>
#include <optional>
#include <string>

namespace trends {

class LiveTrendLogic {
public:
    // idleMinutes: how long the page may stay off the present without input
    // before it returns to it (at least a minute).
    LiveTrendLogic(bool discrete, int period, int spanMinutes, int idleMinutes = kDefaultCursorIdleMinutes);

    bool discrete() const { return m_discrete; }
    // Live: the window follows the present and the cursor stands on it.
    bool live() const { return m_windowFollows && m_cursorFollows; }
    // The cursor stands on the present, so that the read-outs show what is
    // measured now; off it they show the cursor's moment.
    bool cursorLive() const { return m_cursorFollows; }
    int idleMinutes() const { return m_idleMinutes; }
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

    // Cursor moved to x: the cursor follows the present again when x is
    // within a second of now. Returns the trend slot the read-out shows.
    int cursorMoved(double x, double now);
    // A click with the cursor at x: a cursor in the past stays there.
    void clicked(double cursorX, double now);
    // The user zoomed or panned: the window stays where the user put it; the
    // cursor, and the read-outs with it, keep following the present.
    void viewMovedByUser() { m_windowFollows = false; }

    // Any input on the page (mouse or key) at now.
    void userInput(double now) { m_lastInput = now; }
    // True once, when the page has been off the present for the idle time
    // since the last input: the page then goes back to it (as End does).
    bool idleReturn(double now);

    // The header over the plot for the cursor at t: the date and time while
    // the cursor follows the present, else a plain word that the read-outs
    // show the cursor's moment and how to get back.
    std::string headerText(double t) const;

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
    int m_idleMinutes;
    bool m_windowFollows = true;
    bool m_cursorFollows = true;
    double m_lastInput = 0;
};

} // namespace trends
