// How stored day-file values become trend entries and graph lines.
#pragma once

#include <cstddef>
#include <limits>

namespace archive {

// Slots converted per column before the next column takes its turn, so that
// the slots of a block stay in the cache for every column.
inline constexpr std::size_t kConversionBlock = 256;

// The conversion of one channel's stored values into trend entries (today's
// file reloaded) and lines of the analog archive page: percent of the range,
// negated for an inverted range, exactly as the trend thread converts a live
// value, so that a read-out turns it back into the stored value. An unwritten
// slot (the no-value marker) becomes NaN: no value.
class StoredValueConversion {
public:
    StoredValueConversion(double scaleLow, double scaleHigh);

    double entry(double v) const;
    // The same for n stored values taken every stride floats from in, into
    // out[0 … n-1]; the results are those of entry(), bit for bit.
    void entries(const float* in, std::size_t stride, std::size_t n, double* out) const;

private:
    double m_low;
    double m_span;
    bool m_inverted;
};

inline double storedValueEntry(double scaleLow, double scaleHigh, double v)
{
    return StoredValueConversion(scaleLow, scaleHigh).entry(v);
}

// A stored value as a line entry of the discrete archive page: on when above
// 0; an unwritten slot is no value (NaN), never "On".
double discreteLineEntry(double v);

} // namespace archive
