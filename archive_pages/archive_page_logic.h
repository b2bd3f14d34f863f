// The decisions of the archive graph pages, apart from any widget: the time
// window at opening and for a chosen day, the keys, which slot of the line
// buffers the cursor reads, and what the page does when a read of a day ends.
// Times are automation dates.
#pragma once

#include "archive/day_files.h"
#include "archive/day_reader.h"
#include "widgets/graph_logic.h"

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

    // Opening: the span around now, moved as little as needed to lie on
    // today (from midnight when the span is a day or more); the lines begin
    // at today's midnight.
    TimeWindow openingWindow(double now) const;
    ValueRange zoomValueRange() const;

    // Plot day: the chosen day from midnight, one span wide.
    static double midnightOf(const CivilDate& day);
    TimeWindow dayWindow(const CivilDate& day) const;
    // The same for a day whose first stored slot is firstStored (-1: none):
    // when the window from midnight holds no stored slot, the window opens on
    // the first one instead (within the day).
    TimeWindow dayWindow(const CivilDate& day, int firstStored) const;
    // The whole chosen day, midnight to midnight (a double-click on the plot).
    static TimeWindow wholeDay(const CivilDate& day);
    ValueRange dayValueRange() const;
    // Where the cursor goes when a day is drawn: its time of day on the
    // chosen day when that lies in the window, else the window's middle, so
    // that the header and the read-outs speak of the chosen day.
    static double cursorOnDay(double cursor, const CivilDate& day, const TimeWindow& window);

    struct KeyPlan {
        bool plotDay = false;
        std::optional<TimeWindow> window;
        std::optional<ValueRange> valueRange;
    };
    // Home: Plot day; End: the span around the present time of day on the
    // chosen day; numeric-pad plus widens and minus narrows the window by one
    // span (ends exchanged when they cross).
    KeyPlan keyPressed(int code, const TimeWindow& window, double now, const CivilDate& day) const;

    // The slot of the cursor's time of day (its date does not count).
    int cursorSlot(double t) const;

    // After a read of a day ends: the message to show, and whether to draw.
    struct ReadOutcome {
        std::string message;
        bool draw = false;
    };
    ReadOutcome afterRead(ReadResult result) const;

private:
    // The span around the time of day of t, on the day that begins at midnight.
    TimeWindow spanOnDay(double midnight, double t) const;

    bool m_discrete;
    int m_period;
    int m_spanMinutes;
};

// The first slot that holds a value in any of the lines (-1: none holds one).
int firstStoredSlot(const DayLines& lines);

inline constexpr const char* kNoStoredValuesText = "За этот день в архиве нет записанных значений";
inline constexpr const char* kNoArchiveFileText = "Архивный файл не найден";
inline constexpr const char* kArchiveFileBusyText = "Архивный файл занят или не читается";
inline constexpr const char* kArchiveFileShortText = "Архивный файл неполон: показана его записанная часть";

} // namespace archive
