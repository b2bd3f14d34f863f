// The station's time zone, as the C library has it (TZ, else /etc/localtime):
// local time from UTC and back, the offset in force, and the zone's name.
//
// Local time is ambiguous once a year: in the autumn the hour before the
// change back to standard time comes twice. Converting such a local time
// back to UTC takes the later of the two readings (standard time): a day
// file's slot of that hour holds what the second pass wrote over the first.
// A local time that never happened (the hour skipped in spring) is read with
// the offset in force before the skip.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The local time of a UTC moment (milliseconds since the epoch).
LocalDateTime localFromUtc(std::int64_t utcMs);
// Seconds east of UTC in force at a UTC moment (Moscow +10800).
int utcOffsetAt(std::int64_t utcMs);
// The UTC moment of a local time, the later reading of a repeated hour.
std::int64_t utcFromLocal(const LocalDateTime& local);

// "+03:00", "-05:30", "+00:00".
std::string utcOffsetText(int offsetSeconds);

// The zone's name ("Europe/Moscow"): from TZ, else /etc/timezone, else the
// target of the /etc/localtime link; nothing when none of them names one.
std::optional<std::string> timeZoneName();

} // namespace platform
