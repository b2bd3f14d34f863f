// What the table and the workbook add to the values: a title per column and
// the date of the day.
//
// A column is named after its channel in the channel base ("TE1 Вода на входе
// [°C]") when the base's archived channels are the file's columns: as many of
// them, each with the range, controller and register addresses and decimals
// that its descriptor recorded when the file was made. Otherwise every column
// is "канал N", counted from 1.
//
// The day comes from the file's name, "DDMM.arh" or "DDMM-YYYY.arh"; the year
// of a name without one is the first year on or after the file's creation in
// which that date falls (a file made ahead carries the day before). A name
// that gives no date leaves the creation date.
#pragma once

#include "export/day_source.h"

#include <chrono>
#include <string>
#include <vector>

namespace arkivo {

struct TableLayout {
    std::vector<std::string> titles; // one per column
    bool fromBase = false;
    std::chrono::sys_days day{};     // the date of slot 0
};

TableLayout tableLayoutFor(const std::string& dayFilePath, const DaySource& source,
                           const std::string& channelBasePath);

// A column's title from its channel: "TE1 Вода на входе [°C]", leaving out
// what is empty.
std::string columnTitle(const std::string& code, const std::string& name, const std::string& unit);

// "ДД.ММ.ГГГГ" of a date.
std::string dateText(std::chrono::sys_days day);
// "ГГГГ-ММ-ДД" of a date.
std::string isoDateText(std::chrono::sys_days day);

inline constexpr const char* kDateColumnTitle = "Дата и время";

} // namespace arkivo
