// Which points of a dense line a plot draws. A day at one point a second has
// a hundred points per pixel column; drawing only the lowest and the highest
// point of each column, in their order, looks the same and costs a fraction
// of drawing them all. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <vector>

namespace trends {

// A discrete line's entry as drawn above its base: on (1) when its whole part
// is not 0, off (0) otherwise; NaN stays NaN, a gap.
double onOff(double v);

// The pixel columns of a time axis: column c holds the points whose key
// k0 + i·dk lies in [lower + c·perPixel, lower + (c+1)·perPixel).
struct PixelColumns {
    double k0 = 0;
    double dk = 1;
    double lower = 0;
    double perPixel = 1;
};

// Appends to picked, in order, the indices of raw[first … last] that a plot
// draws: per pixel column the first lowest and the first highest entry (as
// drawn: onOff() for a discrete line) and the first gap (NaN), so that a gap
// stays a gap at any zoom and never becomes an extreme. With straightRuns, a
// curve's column whose extremes are its first and last point, where the curve
// goes on the same way into the next column's first point, keeps only its
// first point: a solid line from there to the next one covers the same
// pixels (a dashed one would lay its dashes differently).
void pickColumnExtremes(const double* raw, std::int64_t first, std::int64_t last, const PixelColumns& columns,
    bool discrete, bool straightRuns, std::vector<std::int64_t>& picked);

// A step line holds each point's value up to the next point: a point whose
// drawn value repeats the one kept before it adds nothing to a solid line and
// is dropped. The last point stays, as it ends the line; a gap and the point
// after it stay.
void dropRepeatedSteps(const double* raw, std::vector<std::int64_t>& picked);

} // namespace trends
