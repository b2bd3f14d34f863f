// Arkivo's export of a day file. Three forms:
//  - the plain text, one line per slot, the slot's start time and then every
//    column's value with three decimals, CR LF line ends, no header:
//      00:00:00;12.500;11111.000
//  - the table ("DDMM.table.csv"), for a spreadsheet: UTF-8 with a byte-order
//    mark, a header line naming the columns, the date on every line, a decimal
//    comma, and an empty cell where nothing was recorded:
//      Дата и время;TE1 Вода на входе [°C];канал 2
//      17.12.2026 01:01:00;12,500;
//  - the workbook ("DDMM.xlsx"): the same table as one sheet of numbers and
//    date-time cells.
// The text is made from the day file mapped in memory (the workbook from its
// values read at once), formatted in blocks that are written in order as they
// are ready. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arkivo {

// The period between the printed slot times: 86400 / slots in single
// precision, rounded to the nearest whole number (ties to even). 0 slots give 0.
std::int64_t exportPeriod(std::int64_t slots);

// The output name: the path with its last three characters replaced by "csv".
// The path must be at least three characters long.
std::string csvNameFor(const std::string& dayFilePath);

enum class ExportFormat { Plain, Table, Xlsx };

// The output name of a form: "1712.csv", "1712.table.csv", "1712.xlsx" for
// "1712.arh".
std::string outputNameFor(const std::string& dayFilePath, ExportFormat format);

struct ExportOptions {
    ExportFormat format = ExportFormat::Plain;
    char decimalSeparator = ','; // of the table; the plain text always has '.'
    // The table's time column as "ГГГГ-ММ-ДД ЧЧ:ММ:СС" (ISO 8601), which a
    // spreadsheet or a reader outside the Russian locale takes as a date
    // whatever its own date order; the workbook's cells are dates anyway.
    bool isoTime = false;
    std::string outputPath;      // empty: outputNameFor() the day file
    std::string channelBasePath; // empty: "chanel.bas" beside the day file
    // A part of the day: the slots from firstSlot on, at most slotLimit of them
    // (-1: to the end); the columns named, in that order (empty: all). The
    // times stay those of the whole day.
    // The date of the day when the caller knows it (year 0: from the file).
    int year = 0;
    int month = 0;
    int day = 0;
    std::int64_t firstSlot = 0;
    std::int64_t slotLimit = -1;
    std::vector<int> columns;
};

// Called with the lines done so far and the line total; at most a few hundred
// times per export, the last call with done == total.
using ExportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct ExportResult {
    std::string outputPath;
    std::int64_t lines = 0;
    int columns = 0;
    std::int64_t period = 0;
    bool namedFromBase = false; // the table's columns carry the channel base's names
    std::string error;          // names the file and the reason; empty on success

    bool ok() const { return error.empty(); }
};

// Exports the day file, replacing an older output file only when the new one
// is complete. Refused, with nothing written: an empty path; a name that does
// not end in "arh" (an output could take the day file's own name); a file that
// does not open or is held by another program; a file shorter than its header
// or with a column count outside 1 … 200; a file without one whole slot; an
// output that cannot be created or written; a part of the day with no slot or
// a column the file does not have.
ExportResult exportDayFile(const std::string& path, const ExportOptions& options,
                           const ExportProgress& progress = {});
ExportResult exportDayFile(const std::string& path, const ExportProgress& progress = {});

struct DaySource;
struct TableLayout;

// Takes the next bytes of an export; false, with *error set, when it cannot.
using ExportSink = std::function<bool(const char* data, std::size_t size, std::string* error)>;

// The table form of a day already in memory (a source read or built by the
// caller, with its titles and date), written to any sink in order, exactly
// as exportDayFile() writes the table of a file with those columns. Uses the
// options' decimal separator and time form; outputPath only names the output
// in an error.
bool writeTable(const DaySource& source, const TableLayout& layout, const ExportOptions& options,
                const ExportSink& sink, std::string* error);

} // namespace arkivo
