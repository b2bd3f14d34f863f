#include "archive/conversions.h"

#include <cmath>

namespace archive {

namespace {

// Percent of range before the sign of an inverted range is applied; an empty
// range gives 0, as the trend thread's conversion does.
double rawPercent(double scaleLow, double scaleHigh, double v)
{
    const double span = std::fabs(scaleHigh - scaleLow);
    return span == 0 ? 0.0 : (v - scaleLow) / span * 100.0;
}

} // namespace

double roundDecimals(double x, int n)
{
    const double f = std::pow(10.0, n);
    const double y = x * f;
    const double t = std::trunc(y);
    if (y - t > 0.5)
        return (t + 1) / f;
    return x;
}

double reloadEntry(double scaleLow, double scaleHigh, std::int8_t decimals, double v)
{
    const double p = roundDecimals(rawPercent(scaleLow, scaleHigh, v), decimals);
    return scaleLow > scaleHigh ? -p : p;
}

double analogLineEntry(double scaleLow, double scaleHigh, std::int8_t decimals, double v)
{
    double p = rawPercent(scaleLow, scaleHigh, v);
    if (scaleLow > scaleHigh)
        p = -p;
    return roundDecimals(p, decimals);
}

} // namespace archive
