/*
 * Turns the clock, the chosen day, key codes and read results into windows, slot numbers and
 * plans, which the caller carries out. Nothing changes after construction, so the methods may be
 * called in any order. Windows are in days, slots in whole periods since midnight.
 */
#include "archive/archive_page_logic.h"

#include "trends/ole_date.h"

#include <algorithm>
#include <utility>

namespace archive {

using trends::fromOleDate;
using trends::toOleDate;

// The clamps keep the divisions by the period from dividing by zero, leave at least one slot in a
// day, and give the window a width above zero.
ArchivePageLogic::ArchivePageLogic(bool discrete, int period, int graphSpanMinutes)
    : m_discrete(discrete), m_period(std::clamp(period, 1, 86400)), m_spanMinutes(std::max(graphSpanMinutes, 1))
{
}

TimeWindow ArchivePageLogic::openingWindow(double now) const
{
    return {now - span() / 2, now + span() / 2};
}

double ArchivePageLogic::openingLineOrigin(const TimeWindow& w) const
{
    return trends::oleMidnight(w.end);
}

int ArchivePageLogic::openingPointCount(double now) const
{
    // Whole periods only: 10:00:00 with a period of 30 gives 36000 / 30 = 1200 points, slots 0 to
    // 1199.
    return fromOleDate(now).secondsOfDay() / m_period;
}

ValueRange ArchivePageLogic::zoomValueRange() const
{
    return m_discrete ? trends::kDiscreteValueRange : trends::kAnalogValueRange;
}

double ArchivePageLogic::midnightOf(const CivilDate& day)
{
    return toOleDate(day.year, day.month, day.day);
}

TimeWindow ArchivePageLogic::dayWindow(const CivilDate& day) const
{
    const double m = midnightOf(day);
    return {m, m + span()};
}

ValueRange ArchivePageLogic::dayValueRange() const
{
    return m_discrete ? kDiscreteDayValueRange : trends::kAnalogValueRange;
}

ArchivePageLogic::KeyPlan ArchivePageLogic::keyPressed(int code, const TimeWindow& window, double now) const
{
    KeyPlan plan;
    const double half = span() / 2;
    switch (code) {
    case trends::key::kHome:
        // No window is set here, because the chosen day is known to the caller and not to this
        // class.
        plan.plotDay = true;
        break;
    case trends::key::kEnd:
        plan.window = TimeWindow{now - half, now + half};
        break;
    case trends::key::kPadPlus:
        plan.window = TimeWindow{window.start - half, window.end + half};
        plan.valueRange = zoomValueRange();
        break;
    case trends::key::kPadMinus: {
        TimeWindow w{window.start + half, window.end - half};
        // With a two-hour span, 01:00 … 01:00 becomes 02:00 … 00:00 and is turned round to 00:00 …
        // 02:00, so a further minus widens the window again.
        if (w.end < w.start)
            std::swap(w.start, w.end);
        plan.window = w;
        plan.valueRange = zoomValueRange();
        break;
    }
    default:
        break;
    }
    return plan;
}

int ArchivePageLogic::cursorSlot(double t) const
{
    return fromOleDate(t).secondsOfDay() / m_period;
}

// A short file is drawn by both kinds. Without a readable file only the analog page draws, and
// Busy neither draws nor says anything.
ArchivePageLogic::ReadOutcome ArchivePageLogic::afterRead(ReadResult result) const
{
    switch (result) {
    case ReadResult::FromTrends:
    case ReadResult::FromFile:
        return {"", true};
    case ReadResult::TooShort:
        return {kArchiveFileShortText, true};
    case ReadResult::NoFile:
        return {kNoArchiveFileText, !m_discrete};
    case ReadResult::NotOpenable:
        return {kArchiveFileBusyText, !m_discrete};
    case ReadResult::Busy:
        break;
    }
    return {"", false};
}

} // namespace archive
