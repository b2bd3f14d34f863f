/*
 * Converts between local calendar time and a day count held in a double: whole days come from the
 * civil calendar, the time of day from seconds over 86400.
 */
#include "widgets/ole_date.h"

#include <cmath>
#include <cstdint>

namespace trends {

namespace {
const std::int64_t kOleEpochDays = platform::daysFromCivil(1899, 12, 30);
}

double toOleDate(int year, int month, int day, int hour, int minute, int second)
{
    const auto days = platform::daysFromCivil(year, month, day) - kOleEpochDays;
    return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

double toOleDate(const platform::LocalDateTime& t)
{
    return toOleDate(t.year, t.month, t.day, t.hour, t.minute, t.second)
         + t.millisecond / 86400000.0;
}

platform::LocalDateTime fromOleDate(double ole)
{
    // Far outside any day a page shows; keeps the conversion in range.
    constexpr double kLimit = 3.0e6;
    // Tested before the range because NaN fails both comparisons and would reach llround, whose
    // result is then unspecified.
    if (!std::isfinite(ole))
        ole = 0;
    else if (ole > kLimit || ole < -kLimit)
        ole = ole > 0 ? kLimit : -kLimit;
    // Rounding the whole count lets a carry cross midnight: 0.999999 gives 86399.9, then 86400,
    // the next day at 00:00:00.
    const auto seconds = static_cast<std::int64_t>(std::llround(ole * 86400.0));
    const std::int64_t epochSeconds = seconds + kOleEpochDays * 86400;
    return platform::civilFromMilliseconds(epochSeconds * 1000);
}

double oleMidnight(double ole)
{
    const auto t = fromOleDate(ole);
    return toOleDate(t.year, t.month, t.day);
}

} // namespace trends
