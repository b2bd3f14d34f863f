// The decisions of the archive graph pages, apart from any widget: the time
// window at opening and for a chosen day, the keys, which slot of the line
// buffers the cursor reads, and what the page does when a read of a day ends.
// Times are automation dates.
#pragma once

#include "archive/day_files.h"
#include "archive/day_reader.h"
#include "trends/trend_page_logic.h"

#include <optional>
#include <string>

namespace archive {

using trends::TimeWindow;
using trends::ValueRange;

// Value axis after Plot day: the discrete bands end lower than after plus and minus.
inline constexpr ValueRange kDiscreteDayValueRange{-2, 16};

class ArchivePageLogic {
public:
    ArchivePageLogic(bool discrete, int period, int graphSpanMinutes);

    bool discrete() const { return m_discrete; }
    int period() const { return m_period; }
    int slotsPerDay() const { return 86400 / m_period; }
    int spanMinutes() const { return m_spanMinutes; }
    double span() const { return m_spanMinutes * trends::kOneMinute; }
    double step() const { return m_period / 86400.0; }

    // Opening: the window [now - span/2, now + span/2]; the lines begin at
    // midnight of the day the window ends and hold the slots before now.
    TimeWindow openingWindow(double now) const;
    double openingLineOrigin(const TimeWindow& w) const;
    int openingPointCount(double now) const;
    ValueRange zoomValueRange() const;

    // Plot day: the chosen day from midnight, one span wide.
    static double midnightOf(const CivilDate& day);
    TimeWindow dayWindow(const CivilDate& day) const;
    ValueRange dayValueRange() const;

    struct KeyPlan {
        bool plotDay = false;
        std::optional<TimeWindow> window;
        std::optional<ValueRange> valueRange;
    };
    // Home: Plot day; End: the span around now; numeric-pad plus widens and
    // minus narrows the window by one span (ends exchanged when they cross).
    KeyPlan keyPressed(int code, const TimeWindow& window, double now) const;

    // The slot of the cursor's time of day (its date does not count).
    int cursorSlot(double t) const;

    // After a read of a day ends: the message to show, and whether to draw.
    struct ReadOutcome {
        std::string message;
        bool draw = false;
    };
    ReadOutcome afterRead(ReadResult result) const;
    // The analog page draws the buffers it has at once, when Refresh is pressed.
    bool drawsAtRefresh() const { return !m_discrete; }

private:
    bool m_discrete;
    int m_period;
    int m_spanMinutes;
};

inline constexpr const char* kNoArchiveFileText = "Архивный файл не найден";
inline constexpr const char* kArchiveFileBusyText = "Архивный файл занят или не читается";
inline constexpr const char* kArchiveFileShortText = "Архивный файл неполон: показана его записанная часть";

} // namespace archive
