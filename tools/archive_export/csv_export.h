// Day file to semicolon-separated text: one line per slot, the slot's start
// time and then every column's value with three decimals, CR LF line ends.
//   00:00:00;12.500;11111.000
// The whole value area is read at once, the text is built in a large buffer
// and written in a few large writes. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace arkivo {

// "%.3f" of the value widened to 64 bits, in the C locale, written at out.
// Returns the end of the text. out must have room for kMaxFixed3Chars
// characters: the text is shorter, and the bytes after its end are scratch.
inline constexpr std::size_t kMaxFixed3Chars = 48;
char* appendFixed3(char* out, float value);

// The period between the printed slot times: 86400 / slots in single
// precision, rounded to the nearest whole number (ties to even). 0 slots give 0.
std::int64_t exportPeriod(std::int64_t slots);

// The output name: the path with its last three characters replaced by "csv".
// The path must be at least three characters long.
std::string csvNameFor(const std::string& dayFilePath);

// Called with the lines done so far and the line total; at most a few hundred
// times per export, the last call with done == total.
using ExportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct ExportResult {
    std::string outputPath;
    std::int64_t lines = 0;
    int columns = 0;
    std::int64_t period = 0;
    std::string error; // names the file and the reason; empty on success

    bool ok() const { return error.empty(); }
};

// Exports the day file to csvNameFor(path), replacing an older text file only
// when the new one is complete. Refused, with nothing written: an empty path; a
// name that does not end in "arh" (the text file could take the day file's own
// name); a file that does not open or is held by another program; a file shorter
// than its header or with a column count outside 1 … 200; a file without one
// whole slot; an output that cannot be created or written.
ExportResult exportDayFile(const std::string& path, const ExportProgress& progress = {});

} // namespace arkivo
