/*
 * Turns stored channel values into percent of the range, or into 0 and 1 for discrete lines, with
 * NaN for the no-value marker. entry() sets the result for one value. entries() does the same
 * operations in the same order, two values at a time under SSE2, and leaves an odd last value or
 * an empty range to entry().
 */
#include "archive/conversions.h"

#include "formats/day_file.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace archive {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isMarker(double v) { return v == static_cast<double>(formats::kNoValueMarker); }

} // namespace

// An empty range gives 0, as the trend thread's conversion does.
StoredValueConversion::StoredValueConversion(double scaleLow, double scaleHigh)
    : m_low(scaleLow)
    , m_span(std::fabs(scaleHigh - scaleLow))
    , m_inverted(scaleLow > scaleHigh)
{
}

double StoredValueConversion::entry(double v) const
{
    if (isMarker(v))
        return kNaN;
    // Tested after the marker, so an unwritten slot stays NaN in an empty range too.
    if (m_span == 0)
        return 0.0;
    // For 200..0 and v = 50: (50 - 200) / 200 * 100 = -75, negated to 75.
    const double p = (v - m_low) / m_span * 100.0;
    return m_inverted ? -p : p;
}

void StoredValueConversion::entries(const float* in, std::size_t stride, std::size_t n, double* out) const
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (m_span != 0) {
        const __m128d low = _mm_set1_pd(m_low);
        const __m128d span = _mm_set1_pd(m_span);
        const __m128d hundred = _mm_set1_pd(100.0);
        // -0.0 has only the sign bit set, so the XOR below negates p exactly as -p does.
        const __m128d flip = m_inverted ? _mm_set1_pd(-0.0) : _mm_setzero_pd();
        const __m128d marker = _mm_set1_pd(formats::kNoValueMarker);
        const __m128d nan = _mm_set1_pd(kNaN);
        for (; i + 2 <= n; i += 2) {
            const __m128d v = _mm_set_pd(in[(i + 1) * stride], in[i * stride]);
            const __m128d p = _mm_xor_pd(_mm_mul_pd(_mm_div_pd(_mm_sub_pd(v, low), span), hundred), flip);
            const __m128d none = _mm_cmpeq_pd(v, marker);
            _mm_storeu_pd(out + i, _mm_or_pd(_mm_and_pd(none, nan), _mm_andnot_pd(none, p)));
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = entry(in[i * stride]);
}

double discreteLineEntry(double v)
{
    if (isMarker(v))
        return kNaN;
    return v > 0 ? 1.0 : 0.0;
}

} // namespace archive
