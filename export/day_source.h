// What an export takes from a day file: its header, its descriptors and its
// whole value area at once. The value area is either read into memory, or,
// for the exports, the file's own bytes mapped read-only: the output is then
// made straight from the page cache, without first copying megabytes into
// memory that must be faulted in page by page, and the pages already done are
// given back as the export goes, so that its memory does not grow with the
// file. A mapped file stays open, and so locked, until the source goes.
#pragma once

#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace arkivo {

// A read-only mapping of a whole file, unmapped when it goes.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(MappedBytes&& o) noexcept;
    MappedBytes& operator=(MappedBytes&& o) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    // Maps the first `size` bytes of the open file; false when the system
    // does not map it (the caller then reads it).
    bool map(int fd, std::uint64_t size);
    const std::uint8_t* data() const { return m_data; }
    // Gives the pages wholly below byte `end` back to the system: the mapping
    // stays and reads them again from the file should they be touched, but a
    // pass over the file then holds only the part in work, not the whole file.
    void release(std::uint64_t end) const;

private:
    void unmap();

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    mutable std::size_t m_released = 0; // bytes from the start given back so far
};

enum class ValueAccess {
    Read,   // the values read into memory, in host order: slot() may be used
    Mapped, // the file mapped where the system can (a little-endian host), else read
};

struct DaySource {
    int columns = 0;
    std::int64_t slots = 0;     // whole slots after the descriptors
    std::int64_t firstSlot = 0; // the day's number of the first of them
    formats::SystemTime created;
    std::vector<formats::ArchiveDescriptor> descriptors; // one per column
    // slots × columns floats in host order, slot after slot: `values`, or the
    // value area of the mapped file, which is not aligned for a float.
    const std::uint8_t* valueBytes = nullptr;
    std::unique_ptr<float[]> values; // null when mapped
    MappedBytes mapping;
    formats::DayFile file; // open (and locked) while mapped

    float value(std::int64_t s, int j) const
    {
        float v;
        std::memcpy(&v, valueBytes + (static_cast<std::size_t>(s) * static_cast<std::size_t>(columns)
                                      + static_cast<std::size_t>(j)) * sizeof(float),
                    sizeof v);
        return v;
    }
    // Done with the slots below s: a mapped source gives their pages back, so
    // that a pass from the first slot to the last keeps memory bounded.
    void doneBefore(std::int64_t s) const
    {
        if (!values && valueBytes)
            mapping.release(static_cast<std::uint64_t>(valueBytes - mapping.data())
                            + static_cast<std::uint64_t>(s) * static_cast<std::uint64_t>(columns) * sizeof(float));
    }
    // The values of slot s; only for a source read into memory.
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
bool readDaySource(const std::string& path, DaySource& out, std::string* error,
                   ValueAccess access = ValueAccess::Read);

// Keeps only the slots [first, first + limit) (limit -1: to the end) and the
// columns named, in their order (none named: all), read into memory. False,
// with source unchanged, when no slot is left or a column is not in the file.
bool narrowDaySource(DaySource& source, std::int64_t first, std::int64_t limit, const std::vector<int>& columns);

} // namespace arkivo
