#include "widgets/line_thinning.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trends {

double onOff(double v)
{
    return std::isnan(v) ? v : (std::trunc(v) != 0.0 ? 1.0 : 0.0);
}

namespace {

// What thinning keeps of one pixel column raw[i, end): the first index of its
// lowest and of its highest value and of its first gap (-1 when it has none).
// NaN compares false both ways, so a gap never becomes an extreme.
struct ColumnPicks {
    std::int64_t lo;
    std::int64_t hi;
    std::int64_t gap;
};

template <class Value>
ColumnPicks scanColumn(const double* raw, std::int64_t i, std::int64_t end, Value value)
{
    ColumnPicks p{i, i, -1};
    double loValue = std::numeric_limits<double>::infinity();
    double hiValue = -loValue;
    for (std::int64_t j = i; j < end; ++j) {
        const double v = value(raw[j]);
        if (v < loValue) {
            loValue = v;
            p.lo = j;
        }
        if (v > hiValue) {
            hiValue = v;
            p.hi = j;
        }
        if (p.gap < 0 && std::isnan(v))
            p.gap = j;
    }
    return p;
}

#if defined(__SSE2__)
// Two entries as drawn: for a discrete line on (1) when |v| >= 1, that is
// when the whole part is not 0, else off (0); NaN is off here, so callers
// look for gaps in the entries themselves.
template <bool Discrete>
__m128d drawnPair(__m128d in)
{
    if constexpr (!Discrete)
        return in;
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), in);
    return _mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(1.0)), _mm_set1_pd(1.0));
}

// The first index in raw[i, end) whose drawn value is v, which the column holds.
template <bool Discrete>
std::int64_t firstAt(const double* raw, std::int64_t i, std::int64_t end, double v)
{
    const __m128d wanted = _mm_set1_pd(v);
    for (; i + 2 <= end; i += 2) {
        const int hit = _mm_movemask_pd(_mm_cmpeq_pd(drawnPair<Discrete>(_mm_loadu_pd(raw + i)), wanted));
        if (hit != 0)
            return (hit & 1) ? i : i + 1;
    }
    return i;
}
#endif

// The same picks. A column without a gap, the usual case, has its extremes
// found four values at a time and then their first places looked up; one
// with a gap takes the scan above.
template <bool Discrete>
ColumnPicks pickColumn(const double* raw, std::int64_t i, std::int64_t end)
{
    const auto value = [](double v) { return Discrete ? onOff(v) : v; };
#if defined(__SSE2__)
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    __m128d lo[2] = {inf, inf};
    __m128d hi[2] = {_mm_sub_pd(_mm_setzero_pd(), inf), _mm_sub_pd(_mm_setzero_pd(), inf)};
    __m128d gaps = _mm_setzero_pd();
    std::int64_t j = i;
    for (; j + 4 <= end; j += 4) {
        for (int h = 0; h < 2; ++h) {
            const __m128d in = _mm_loadu_pd(raw + j + 2 * h);
            gaps = _mm_or_pd(gaps, _mm_cmpunord_pd(in, in));
            const __m128d v = drawnPair<Discrete>(in);
            lo[h] = _mm_min_pd(lo[h], v);
            hi[h] = _mm_max_pd(hi[h], v);
        }
    }
    if (_mm_movemask_pd(gaps) != 0)
        return scanColumn(raw, i, end, value);
    const __m128d lo2 = _mm_min_pd(lo[0], lo[1]);
    const __m128d hi2 = _mm_max_pd(hi[0], hi[1]);
    double loValue = std::min(_mm_cvtsd_f64(lo2), _mm_cvtsd_f64(_mm_unpackhi_pd(lo2, lo2)));
    double hiValue = std::max(_mm_cvtsd_f64(hi2), _mm_cvtsd_f64(_mm_unpackhi_pd(hi2, hi2)));
    for (; j < end; ++j) {
        if (std::isnan(raw[j]))
            return scanColumn(raw, i, end, value);
        loValue = std::min(loValue, value(raw[j]));
        hiValue = std::max(hiValue, value(raw[j]));
    }
    ColumnPicks p{firstAt<Discrete>(raw, i, end, loValue), firstAt<Discrete>(raw, i, end, hiValue), -1};
    while (p.lo + 1 < end && value(raw[p.lo]) != loValue)
        ++p.lo;
    while (p.hi + 1 < end && value(raw[p.hi]) != hiValue)
        ++p.hi;
    return p;
#else
    return scanColumn(raw, i, end, value);
#endif
}

} // namespace

void pickColumnExtremes(const double* raw, std::int64_t first, std::int64_t last, const PixelColumns& columns,
    bool discrete, bool straightRuns, std::vector<std::int64_t>& picked)
{
    const auto index = [&](double key) { return (key - columns.k0) / columns.dk; };
    // The last point of the column before, when that column runs straight
    // from its first point (its one extreme) to its last (the other).
    std::int64_t straightEnd = -1;
    double straightFrom = 0;
    std::int64_t i = first;
    while (i <= last) {
        const double column = std::floor((columns.k0 + static_cast<double>(i) * columns.dk - columns.lower) / columns.perPixel);
        std::int64_t end = static_cast<std::int64_t>(std::ceil(index(columns.lower + (column + 1) * columns.perPixel)));
        end = std::clamp<std::int64_t>(end, i + 1, last + 1);
        const ColumnPicks p = discrete ? pickColumn<true>(raw, i, end) : pickColumn<false>(raw, i, end);
        std::int64_t inOrder[3] = {p.lo, p.hi, p.gap};
        std::sort(std::begin(inOrder), std::end(inOrder));
        // A curve that goes on the same way past the end of a straight column
        // draws the same pixels from that column's first point to this
        // column's first, the next point: the end point in between only adds
        // a segment of no width.
        if (straightEnd >= 0 && straightEnd + 1 == i && picked.back() == straightEnd && (p.lo == i || p.hi == i) &&
            p.gap != i) {
            const double to = raw[straightEnd];
            if (to > straightFrom ? raw[i] >= to : raw[i] <= to)
                picked.pop_back();
        }
        std::int64_t previous = -1;
        for (std::int64_t j : inOrder) {
            if (j >= 0 && j != previous)
                picked.push_back(j);
            previous = j;
        }
        const bool straight = end - i >= 2 && p.gap < 0 &&
            ((p.lo == i && p.hi == end - 1) || (p.hi == i && p.lo == end - 1));
        straightEnd = straightRuns && !discrete && straight ? end - 1 : -1;
        straightFrom = raw[i];
        i = end;
    }
}

void dropRepeatedSteps(const double* raw, std::vector<std::int64_t>& picked)
{
    if (picked.size() < 3)
        return;
    std::size_t kept = 1;
    for (std::size_t j = 1; j + 1 < picked.size(); ++j) {
        // NaN equals nothing: a gap and the point after it are never repeats.
        if (onOff(raw[picked[j]]) != onOff(raw[picked[kept - 1]]))
            picked[kept++] = picked[j];
    }
    picked[kept++] = picked.back();
    picked.resize(kept);
}

} // namespace trends
