// The table as a workbook: one sheet, a frozen header row of column titles,
// the date and time of every slot as a date-time cell, every value as a
// number shown with its channel's decimals, nothing where nothing was
// recorded. Written row after row in the library's constant-memory mode.
#pragma once

#include "tools/archive_export/day_source.h"
#include "tools/archive_export/table_layout.h"

#include <cstdint>
#include <functional>
#include <string>

namespace arkivo {

// Writes the workbook at path; outputPath is the name the user knows it by,
// for the error text. rowsDone is called now and then with the slots written.
bool writeWorkbook(const DaySource& source, std::int64_t period, const TableLayout& layout,
                   const std::string& path, const std::string& outputPath,
                   const std::function<void(std::int64_t)>& rowsDone, std::string* error);

} // namespace arkivo
