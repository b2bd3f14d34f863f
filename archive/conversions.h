// How stored day-file values become trend entries and graph lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

// Slots converted per column before the next column takes its turn, so that
// the slots of a block stay in the cache for every column.
inline constexpr std::size_t kConversionBlock = 256;

// Rounds x to n decimals only when its scaled fraction lies above one half:
// with f = 10^n, y = x·f and t = y truncated toward zero, the result is
// (t + 1) / f when y − t > 0.5 and x itself otherwise. Fractions of one half
// or less, and every negative value, come back unchanged.
double roundDecimals(double x, int n);

// The conversion of one channel's stored values, its constants taken once.
class StoredValueConversion {
public:
    StoredValueConversion(double scaleLow, double scaleHigh, std::int8_t decimals);

    // As a trend entry when today's file is reloaded: percent of range,
    // rounded, and only then negated for an inverted range.
    double reloadEntry(double v) const;
    // As a line entry of the analog archive page: percent of range, negated
    // for an inverted range, then rounded.
    double analogLineEntry(double v) const;

    // The same for n stored values taken every stride floats from in, into
    // out[0 … n-1]; the results are those of the single-value forms, bit for bit.
    void reloadEntries(const float* in, std::size_t stride, std::size_t n, double* out) const;
    void analogLineEntries(const float* in, std::size_t stride, std::size_t n, double* out) const;

private:
    template <bool kSignFirst>
    void convertMany(const float* in, std::size_t stride, std::size_t n, double* out) const;

    double percent(double v) const { return m_span == 0 ? 0.0 : (v - m_low) / m_span * 100.0; }
    double round(double x) const;

    double m_low;
    double m_span;
    double m_factor;
    bool m_inverted;
};

inline double reloadEntry(double scaleLow, double scaleHigh, std::int8_t decimals, double v)
{
    return StoredValueConversion(scaleLow, scaleHigh, decimals).reloadEntry(v);
}
inline double analogLineEntry(double scaleLow, double scaleHigh, std::int8_t decimals, double v)
{
    return StoredValueConversion(scaleLow, scaleHigh, decimals).analogLineEntry(v);
}

// A stored value as a line entry of the discrete archive page: on when above 0.
inline double discreteLineEntry(double v) { return v > 0 ? 1.0 : 0.0; }

} // namespace archive
