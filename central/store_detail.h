// What the store writer's sources share: calendar days, field numbers,
// the names of the partitions and the slot bounds of an hour.
#pragma once

#include "central/store_writer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace central::store_detail {

inline constexpr int secondsPerDay = 86400;

inline std::chrono::sys_days sysDays(Day d)
{
    return std::chrono::sys_days(std::chrono::year_month_day(
        std::chrono::year(d.year), std::chrono::month(static_cast<unsigned>(d.month)),
        std::chrono::day(static_cast<unsigned>(d.day))));
}

inline Day fromSysDays(std::chrono::sys_days days)
{
    const std::chrono::year_month_day ymd(days);
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
        static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

inline std::string digits(int value, int width)
{
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

inline int toInt(std::string_view field)
{
    int value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

inline std::int64_t toInt64(std::string_view field)
{
    std::int64_t value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

// "YYYY-MM-DD" as the server writes a date.
inline std::optional<Day> parseIsoDay(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const Day d{toInt(text.substr(0, 4)), toInt(text.substr(5, 2)), toInt(text.substr(8, 2))};
    return validDay(d) ? std::optional<Day>(d) : std::nullopt;
}

// The date in the name of one of our partitions ("slots_20270104"); nothing
// for any other name.
inline std::optional<Day> partitionDay(std::string_view name, std::string_view prefix, bool wholeDay)
{
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() != (wholeDay ? 8u : 6u) || !std::all_of(rest.begin(), rest.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    const Day d{toInt(rest.substr(0, 4)), toInt(rest.substr(4, 2)), wholeDay ? toInt(rest.substr(6, 2)) : 1};
    return validDay(d) ? std::optional<Day>(d) : std::nullopt;
}

inline std::string slotsPartition(Day d) { return "slots_" + digits(d.year, 4) + digits(d.month, 2) + digits(d.day, 2); }
inline std::string hoursPartition(Day d) { return "hours_" + digits(d.year, 4) + digits(d.month, 2); }

inline Day firstOfNextMonth(Day d) { return d.month == 12 ? Day{d.year + 1, 1, 1} : Day{d.year, d.month + 1, 1}; }

// Slot bounds of an hour of the day for a period: the first slot at or after
// its start; hour 23 also holds the day's last slot, at 24:00.
inline int firstSlot(int hour, int period) { return (hour * 3600 + period - 1) / period; }
inline int lastSlot(int hour, int period) { return hour < 23 ? firstSlot(hour + 1, period) - 1 : secondsPerDay / period; }

} // namespace central::store_detail
