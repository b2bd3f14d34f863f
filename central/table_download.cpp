/*
 * Lays a station-day held in memory out as the value grid the export engine reads, and has that
 * engine write the table text into a string. The columns are interleaved slot by slot, their
 * titles and the date go into a layout, and a sink collects the output. The file name is put
 * together separately, from the station's id and the day.
 */
#include "central/table_download.h"

#include "export/csv_export.h"
#include "export/day_source.h"
#include "export/table_layout.h"

#include "formats/day_file.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace central {

std::string dayTableCsv(const DayTable& table, Day day)
{
    arkivo::DaySource source;
    source.columns = static_cast<int>(table.columns.size());
    // With no columns the period gives the slot count and must not be zero: 60 seconds make 86400
    // / 60 + 1 = 1441, both midnights included. Otherwise the first column sets the count for the
    // rest.
    source.slots = table.columns.empty() ? 86400 / table.period + 1
                                         : static_cast<std::int64_t>(table.columns.front().values.size());
    const auto columns = static_cast<std::size_t>(source.columns);
    const auto slots = static_cast<std::size_t>(source.slots);
    // One row of columns after another, so slot 2 of column 1 among 3 lies at index 7. At least
    // one float is allocated, even for an empty table.
    source.values = std::make_unique<float[]>(std::max<std::size_t>(1, columns * slots));
    // The store's NaN is the day file's no-value marker: an empty cell.
    for (std::size_t j = 0; j < columns; ++j) {
        const std::vector<float>& v = table.columns[j].values;
        // A column shorter than the first is filled up with empty cells, and a longer one is cut.
        for (std::size_t s = 0; s < slots; ++s)
            source.values[s * columns + j] = s < v.size() && !std::isnan(v[s]) ? v[s] : formats::kNoValueMarker;
    }
    // A view into source.values, which must therefore stay allocated until writeTable returns.
    source.valueBytes = reinterpret_cast<const std::uint8_t*>(source.values.get());

    arkivo::TableLayout layout;
    for (const TableColumn& c : table.columns)
        layout.titles.push_back(arkivo::columnTitle(c.code, c.name, c.unit));
    layout.day = std::chrono::sys_days{std::chrono::year_month_day{
        std::chrono::year{day.year}, std::chrono::month{static_cast<unsigned>(day.month)},
        std::chrono::day{static_cast<unsigned>(day.day)}}};

    std::string out;
    std::string error;
    arkivo::ExportOptions options;
    options.format = arkivo::ExportFormat::Table;
    const arkivo::ExportSink sink = [&out](const char* data, std::size_t n, std::string*) {
        out.append(data, n);
        return true;
    };
    if (!arkivo::writeTable(source, layout, options, sink, &error))
        throw std::runtime_error("could not make the table: " + error);
    return out;
}

std::string dayTableFileName(const std::string& station, Day day)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "-%02d%02d.table.csv", day.day, day.month);
    return station + buf;
}

} // namespace central
