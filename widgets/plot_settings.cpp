/*
 * Fills a PlotSettings from the stored settings. Colours and spans are kept as text and go through
 * textToLong; styles are mapped, and spans and periods clamped, so a missing entry still gives a
 * value in range.
 */
#include "widgets/plot_settings.h"

#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace trends {

int mappedLineStyle(std::int64_t stored)
{
    return stored >= 0 && stored <= 3 ? static_cast<int>(stored) : kStyleDashDotDot;
}

long textToLong(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would turn a good number into 0.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

namespace {

std::int32_t readColour(const platform::Settings& s, const std::string& name)
{
    // The colour is an OLE colour kept as "%d" of a 32-bit value.
    const long v = textToLong(s.readString(name, ""));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

int readStyle(const platform::Settings& s, const std::string& name)
{
    // The default -1 lies outside 0 … 3, so a missing style maps to dash-dot-dot.
    return mappedLineStyle(s.readInt(name, -1));
}

int atLeastOne(long v)
{
    // The upper bound leaves room for the hours-to-minutes product: INT_MAX / 60 is 35791394, and
    // 60 times that is 2147483640, which still fits an int.
    return static_cast<int>(std::clamp<long>(v, 1, INT_MAX / 60));
}

} // namespace

int readTrendSpanMinutes(const platform::Settings& settings)
{
    return atLeastOne(textToLong(settings.readString("TrendRange", "")));
}

PlotSettings readPlotSettings(const platform::Settings& s)
{
    PlotSettings p;
    p.background = readColour(s, "Backgrnd");
    p.grid = readColour(s, "Grid");
    p.cursor = readColour(s, "Cursor");
    p.gridStyle = readStyle(s, "GridType");
    for (int k = 0; k < kPageLines; ++k) {
        const std::string n = std::to_string(k + 1);
        p.lineColours[static_cast<std::size_t>(k)] = readColour(s, "Line" + n);
        p.lineStyles[static_cast<std::size_t>(k)] = readStyle(s, "Line" + n + "Type");
    }
    const std::int64_t period = s.readInt("T_period", 1);
    p.tPeriod = static_cast<int>(std::clamp<std::int64_t>(period, 1, 86400));
    p.trendSpanMinutes = readTrendSpanMinutes(s);
    p.graphSpanMinutes = atLeastOne(textToLong(s.readString("GraphRange", ""))) * 60;
    p.cursorIdleMinutes = static_cast<int>(
        std::clamp<std::int64_t>(s.readInt("CursorIdleMinutes", kDefaultCursorIdleMinutes), 1, 24 * 60));
    return p;
}

} // namespace trends
