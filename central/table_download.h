// A station-day as a table for a spreadsheet, the very bytes the station's
// own export writes for a day file with those columns: the store's values
// and the meta's titles put into the export engine's table form.
#pragma once

#include "central/station_messages.h"
#include "central/store_reader.h"

#include <string>

namespace central {

// The table's text (UTF-8 with a byte-order mark, CR LF, decimal comma).
std::string dayTableCsv(const DayTable& table, Day day);
// "k1-1712.table.csv": the station's id before the export's own "DDMM.table.csv".
std::string dayTableFileName(const std::string& station, Day day);

} // namespace central
