#include "archive/conversions.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace archive {

namespace {

// Written as a select rather than a branch: stored values are noise to a
// branch predictor.
double roundScaled(double x, double f)
{
    const double y = x * f;
    const double t = std::trunc(y);
    const double up = (t + 1) / f;
    return y - t > 0.5 ? up : x;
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

#if defined(__SSE2__)
namespace {

// std::trunc of two doubles, exactly: below 2^52 adding and taking away 2^52
// rounds |y| to the nearest whole number, one too many is taken back, and the
// sign is put back; from 2^52 on (and for NaN and infinities) y is kept.
inline __m128d truncTwo(__m128d y)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d big = _mm_set1_pd(4503599627370496.0);
    const __m128d a = _mm_andnot_pd(sign, y);
    __m128d r = _mm_sub_pd(_mm_add_pd(a, big), big);
    r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, a), _mm_set1_pd(1.0)));
    r = _mm_or_pd(r, _mm_and_pd(y, sign));
    const __m128d small = _mm_cmplt_pd(a, big);
    return _mm_or_pd(_mm_and_pd(small, r), _mm_andnot_pd(small, y));
}

// kWholeNumbers: f is 1 (no decimals), where dividing by f changes nothing.
template <bool kWholeNumbers>
inline __m128d roundTwo(__m128d x, __m128d f)
{
    const __m128d y = kWholeNumbers ? x : _mm_mul_pd(x, f);
    const __m128d t = truncTwo(y);
    const __m128d next = _mm_add_pd(t, _mm_set1_pd(1.0));
    const __m128d up = kWholeNumbers ? next : _mm_div_pd(next, f);
    const __m128d above = _mm_cmpgt_pd(_mm_sub_pd(y, t), _mm_set1_pd(0.5));
    return _mm_or_pd(_mm_and_pd(above, up), _mm_andnot_pd(above, x));
}

} // namespace
#endif

#if defined(__SSE2__)
namespace {

template <bool kSignFirst, bool kWholeNumbers>
std::size_t convertTwoAtATime(const float* in, std::size_t stride, std::size_t n, double* out, double lowValue,
    double spanValue, double factor, bool inverted)
{
    const __m128d low = _mm_set1_pd(lowValue);
    const __m128d span = _mm_set1_pd(spanValue);
    const __m128d hundred = _mm_set1_pd(100.0);
    const __m128d f = _mm_set1_pd(factor);
    const __m128d flip = inverted ? _mm_set1_pd(-0.0) : _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_set_pd(in[(i + 1) * stride], in[i * stride]);
        __m128d p = _mm_mul_pd(_mm_div_pd(_mm_sub_pd(v, low), span), hundred);
        if constexpr (kSignFirst)
            p = roundTwo<kWholeNumbers>(_mm_xor_pd(p, flip), f);
        else
            p = _mm_xor_pd(roundTwo<kWholeNumbers>(p, f), flip);
        _mm_storeu_pd(out + i, p);
    }
    return i;
}

} // namespace
#endif

template <bool kSignFirst>
void StoredValueConversion::convertMany(const float* in, std::size_t stride, std::size_t n, double* out) const
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (m_span != 0) {
        i = m_factor == 1.0
            ? convertTwoAtATime<kSignFirst, true>(in, stride, n, out, m_low, m_span, m_factor, m_inverted)
            : convertTwoAtATime<kSignFirst, false>(in, stride, n, out, m_low, m_span, m_factor, m_inverted);
    }
#endif
    for (; i < n; ++i) {
        const double v = in[i * stride];
        out[i] = kSignFirst ? analogLineEntry(v) : reloadEntry(v);
    }
}

void StoredValueConversion::reloadEntries(const float* in, std::size_t stride, std::size_t n, double* out) const
{
    convertMany<false>(in, stride, n, out);
}

void StoredValueConversion::analogLineEntries(const float* in, std::size_t stride, std::size_t n, double* out) const
{
    convertMany<true>(in, stride, n, out);
}

} // namespace archive
