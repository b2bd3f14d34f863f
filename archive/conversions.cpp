#include "archive/conversions.h"

#include <cmath>

namespace archive {

namespace {

double roundScaled(double x, double f)
{
    const double y = x * f;
    const double t = std::trunc(y);
    if (y - t > 0.5)
        return (t + 1) / f;
    return x;
}

} // namespace

double roundDecimals(double x, int n)
{
    return roundScaled(x, std::pow(10.0, n));
}

// An empty range gives 0, as the trend thread's conversion does.
StoredValueConversion::StoredValueConversion(double scaleLow, double scaleHigh, std::int8_t decimals)
    : m_low(scaleLow)
    , m_span(std::fabs(scaleHigh - scaleLow))
    , m_factor(std::pow(10.0, decimals))
    , m_inverted(scaleLow > scaleHigh)
{
}

double StoredValueConversion::round(double x) const
{
    return roundScaled(x, m_factor);
}

double StoredValueConversion::reloadEntry(double v) const
{
    const double p = round(percent(v));
    return m_inverted ? -p : p;
}

double StoredValueConversion::analogLineEntry(double v) const
{
    const double p = percent(v);
    return round(m_inverted ? -p : p);
}

} // namespace archive
