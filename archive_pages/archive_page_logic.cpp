/*
 * Turns dates, day choices, keys and read results into time windows, value ranges and messages for
 * the archive graph pages. Times are in days, so a span of 120 minutes is 1/12. After construction
 * nothing in the object changes: each result depends only on the arguments and the three settings,
 * and applying it is left to the caller. Opening and the End key share spanOnDay, while the day
 * windows start from midnightOf.
 */
#include "archive_pages/archive_page_logic.h"

#include "widgets/ole_date.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace archive {

using trends::fromOleDate;
using trends::toOleDate;

// The lower bound of 1 on the period keeps the divisions by it valid, and the upper one leaves at
// least one slot in a day. A span below one minute becomes one minute.
ArchivePageLogic::ArchivePageLogic(bool discrete, int period, int graphSpanMinutes)
    : m_discrete(discrete), m_period(std::clamp(period, 1, 86400)), m_spanMinutes(std::max(graphSpanMinutes, 1))
{
}

TimeWindow ArchivePageLogic::spanOnDay(double midnight, double t) const
{
    // With a span above one day the upper bound of the clamp below would lie under its lower one,
    // which std::clamp does not allow.
    if (span() >= 1.0)
        return {midnight, midnight + span()};
    // For 120 minutes at 23:30 the centred start 22:30 is pulled back to 22:00, so the window ends
    // at midnight.
    const double start = std::clamp(midnight + (t - trends::oleMidnight(t)) - span() / 2, midnight, midnight + 1.0 - span());
    return {start, start + span()};
}

TimeWindow ArchivePageLogic::openingWindow(double now) const
{
    return spanOnDay(trends::oleMidnight(now), now);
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

TimeWindow ArchivePageLogic::dayWindow(const CivilDate& day, int firstStored) const
{
    const TimeWindow fromMidnight = dayWindow(day);
    if (firstStored < 0 || firstStored * step() < span())
        return fromMidnight;
    const double m = midnightOf(day);
    // On the first stored slot, but no further than a window ending at midnight.
    const double start = std::min(m + firstStored * step(), std::max(m, m + 1.0 - span()));
    // With a two-hour span, data from 10:00 give 10:00 to 12:00, and data from 23:00 give 22:00 to
    // 24:00.
    return {start, start + span()};
}

int firstStoredSlot(const DayLines& lines)
{
    std::size_t first = std::numeric_limits<std::size_t>::max();
    for (const std::vector<double>& line : lines.values) {
        // Only slots before the best one so far can improve the result, so each further line is
        // searched no further than that.
        const std::size_t n = std::min(first, line.size());
        for (std::size_t s = 0; s < n; ++s)
            if (!std::isnan(line[s])) {
                first = s;
                break;
            }
    }
    return first == std::numeric_limits<std::size_t>::max() ? -1 : static_cast<int>(first);
}

TimeWindow ArchivePageLogic::wholeDay(const CivilDate& day)
{
    const double m = midnightOf(day);
    return {m, m + 1.0};
}

ValueRange ArchivePageLogic::dayValueRange() const
{
    return m_discrete ? kDiscreteDayValueRange : trends::kAnalogValueRange;
}

double ArchivePageLogic::cursorOnDay(double cursor, const CivilDate& day, const TimeWindow& window)
{
    const double t = midnightOf(day) + (cursor - trends::oleMidnight(cursor));
    // The ends may arrive in reverse order; the test below needs them ascending.
    const TimeWindow w{std::min(window.start, window.end), std::max(window.start, window.end)};
    return t >= w.start && t <= w.end ? t : (w.start + w.end) / 2;
}

ArchivePageLogic::KeyPlan ArchivePageLogic::keyPressed(int code, const TimeWindow& window, double now,
    const CivilDate& day) const
{
    KeyPlan plan;
    const double half = span() / 2;
    switch (code) {
    case trends::key::kHome:
        plan.plotDay = true;
        break;
    case trends::key::kEnd:
        plan.window = spanOnDay(midnightOf(day), now);
        break;
    case trends::key::kPadPlus:
        plan.window = TimeWindow{window.start - half, window.end + half};
        plan.valueRange = zoomValueRange();
        break;
    // A window of width w becomes |w - span| wide. At one span it shrinks to a single moment, and
    // the next press crosses the ends and restores the full span.
    case trends::key::kPadMinus: {
        TimeWindow w{window.start + half, window.end - half};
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

ArchivePageLogic::ReadOutcome ArchivePageLogic::afterRead(ReadResult result) const
{
    switch (result) {
    case ReadResult::FromTrends:
    case ReadResult::FromFile:
        return {"", true};
    case ReadResult::TooShort:
        return {kArchiveFileShortText, true};
    // The lines then hold no value: the chosen day is drawn empty.
    case ReadResult::NoFile:
        return {kNoArchiveFileText, true};
    case ReadResult::NotOpenable:
        return {kArchiveFileBusyText, true};
    case ReadResult::Busy:
        break;
    }
    // Only Busy gets here: no message and no drawing.
    return {"", false};
}

} // namespace archive
