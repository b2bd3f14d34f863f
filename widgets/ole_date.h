// Automation dates: days since 30 December 1899 at midnight, the fraction being
// the time of day, in local time. The plot's time axis and every time a page
// hands to it or gets back from it are in this form.
#pragma once

#include "platform/clock.h"

namespace trends {

inline constexpr double kOneSecond = 1.0 / 86400.0;
inline constexpr double kOneMinute = 1.0 / 1440.0;

double toOleDate(const platform::LocalDateTime& t);
double toOleDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The calendar moment of an automation date, rounded to the nearest second
// (the resolution of every read-out). dayOfWeek is filled in.
platform::LocalDateTime fromOleDate(double ole);
// Midnight that begins the day of the automation date.
double oleMidnight(double ole);

} // namespace trends
