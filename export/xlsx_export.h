// The table as a workbook: one sheet, a frozen header row of column titles,
// the date and time of every slot as a date-time cell, every value as a
// number shown with its channel's decimals, nothing where nothing was
// recorded. The sheet is made in pieces of rows on worker threads and
// streamed into the zip in order, so memory holds a few pieces, never the day.
#pragma once

#include "export/day_source.h"
#include "export/output_file.h"
#include "export/table_layout.h"

#include <cstdint>
#include <functional>
#include <string>

namespace arkivo {

// Writes the workbook into output (created, not yet committed); outputPath is
// the name the user knows it by, for the error text. rowsDone is called on the
// calling thread now and then with the slots written.
bool writeWorkbook(const DaySource& source, std::int64_t period, const TableLayout& layout, OutputFile& output,
                   const std::string& outputPath, const std::function<void(std::int64_t)>& rowsDone,
                   std::string* error);

// The number a value cell holds, as text: the value rounded to the decimals
// that the table export prints (three, or the channel's own when it has more),
// without trailing zeros, so that the workbook and the CSV of a day agree.
// out must have room for 48 characters. Returns the end of the text.
char* appendCellNumber(char* out, float value, int decimals);

} // namespace arkivo
