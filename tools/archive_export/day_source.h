// What an export takes from a day file: its header, its descriptors and its
// whole value area, read at once; the file is closed again before anything is
// written.
#pragma once

#include "formats/day_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace arkivo {

struct DaySource {
    int columns = 0;
    std::int64_t slots = 0;     // whole slots after the descriptors
    std::int64_t firstSlot = 0; // the day's number of the first of them
    formats::SystemTime created;
    std::vector<formats::ArchiveDescriptor> descriptors; // one per column
    std::unique_ptr<float[]> values;                     // slots × columns, slot after slot

    const float* slot(std::int64_t s) const { return values.get() + s * columns; }
    // The start of slot s in seconds since midnight, with the export's period.
    std::uint64_t slotTime(std::int64_t s, std::int64_t period) const
    {
        return static_cast<std::uint64_t>((firstSlot + s) * period);
    }
};

// False, with the reason naming the file in *error, for a file that does not
// open, is held by another program, is shorter than its header and
// descriptors, has a column count outside 1 … 200 or no whole slot.
bool readDaySource(const std::string& path, DaySource& out, std::string* error);

// Keeps only the slots [first, first + limit) (limit -1: to the end) and the
// columns named, in their order (none named: all). False, with source
// unchanged, when no slot is left or a column is not in the file.
bool narrowDaySource(DaySource& source, std::int64_t first, std::int64_t limit, const std::vector<int>& columns);

} // namespace arkivo
