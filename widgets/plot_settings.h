// How trends and archive graphs look and how wide their windows are, as the
// trend pages and the archive graph pages read them from the settings once,
// when they start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {
class Settings;
}

namespace trends {

inline constexpr int kPageLines = 8;

// Line styles of the plot: 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot.
inline constexpr int kStyleDashDotDot = 4;

// Minutes a live trend page stays on a moment of the past without input
// before it returns to the present ("CursorIdleMinutes").
inline constexpr int kDefaultCursorIdleMinutes = 5;

struct PlotSettings {
    // OLE colours 0x00BBGGRR.
    std::int32_t background = 0;
    std::int32_t grid = 0;
    std::int32_t cursor = 0;
    std::array<std::int32_t, kPageLines> lineColours{};
    // Styles already mapped: a stored 0 … 3 stays, anything else is 4.
    int gridStyle = kStyleDashDotDot;
    std::array<int, kPageLines> lineStyles{};
    int tPeriod = 1;          // seconds
    int trendSpanMinutes = 1; // "TrendRange", minutes, at least 1
    int graphSpanMinutes = 60; // "GraphRange", hours at least 1, in minutes
    int cursorIdleMinutes = kDefaultCursorIdleMinutes; // 1 … 1440
};

// A stored line style as the plot draws it: 0, 1, 2 and 3 stay, every other
// value (a missing one included) becomes 4.
int mappedLineStyle(std::int64_t stored);

// A stored number kept as text, converted the way the C library's text-to-long
// does: leading blanks, a sign and digits, whatever follows is ignored; no
// digits (or no value) gives 0.
long textToLong(const std::string& text);

PlotSettings readPlotSettings(const platform::Settings& settings);

// "TrendRange" alone, as the digit key 0 of the trend pages reads it again.
int readTrendSpanMinutes(const platform::Settings& settings);

} // namespace trends
