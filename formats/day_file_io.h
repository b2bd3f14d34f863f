// Day files on disk: open under an exclusive advisory lock, create in bulk,
// read in bulk, write a slot in place. Every failure comes back to the caller
// as a kind it can act on and a text naming the file.
#pragma once

#include "formats/day_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace formats {

enum class DayFileError {
    None,
    NotFound,        // no file of that name
    Locked,          // another program or thread holds the file
    OpenFailed,      // any other reason the file would not open
    ReadFailed,      // a read failed or the file ended early
    WriteFailed,     // a write failed or was short (a full disk)
    TooShort,        // shorter than a header (an empty day file included)
    BadChannelCount, // the header's C is not 1 … 200
    BadPeriod,       // a period below 1
};

// Takes an exclusive advisory lock on an open file without waiting.
// False when another holder has it (or the lock failed).
bool lockExclusive(int fd);
// Gives the lock up; the file stays open.
void unlock(int fd);

// An open, exclusively locked day file; closing releases the lock.
class DayFile {
public:
    enum class Mode {
        Read,  // an existing file, for reading
        Write, // an existing file, for reading and writing in place (not created, not emptied)
    };

    DayFile() = default;
    // Takes ownership of an open descriptor (the caller has locked it).
    DayFile(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    DayFile(DayFile&& o) noexcept;
    DayFile& operator=(DayFile&& o) noexcept;
    DayFile(const DayFile&) = delete;
    DayFile& operator=(const DayFile&) = delete;
    ~DayFile();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }

    // The current length of the file.
    std::uint64_t size() const;

    // Reads exactly out.size() bytes at the offset. False (error set) on a
    // failure or when the file ends first.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out, std::string* error) const;
    // Writes every byte at the offset, retrying short writes. False (error set)
    // when the system takes no more (a full disk).
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string* error);

    void close();

private:
    int m_fd = -1;
    std::string m_name;
};

struct DayFileOpen {
    DayFile file;
    DayFileError error = DayFileError::None;
    std::string errorText;

    bool ok() const { return error == DayFileError::None; }
};

// Opens an existing day file under an exclusive lock; a locked file counts as
// not openable (DayFileError::Locked).
DayFileOpen openDayFile(const std::string& name, DayFile::Mode mode);

struct DayFileCreate {
    int channelCount = 0;
    DayFileError error = DayFileError::None;
    std::string errorText;

    bool ok() const { return error == DayFileError::None; }
};

// Makes the file anew (an existing one is emptied) holding the header, the
// descriptors in column order and N + 1 slots of no-value markers, in a few
// large writes. No descriptors give an empty file.
DayFileCreate createDayFile(const std::string& name, const SystemTime& created,
                            std::span<const ArchiveDescriptor> descriptors, int tPeriod);

struct DayFileHeaderRead {
    ArchiveHeader header;
    DayFileError error = DayFileError::None;
    std::string errorText;

    bool ok() const { return error == DayFileError::None; }
};

// Reads and checks the header: a file shorter than 18 bytes, or a C outside
// 1 … 200, is an error.
DayFileHeaderRead readDayFileHeader(const DayFile& file);

struct DayFileData {
    ArchiveHeader header;
    std::vector<ArchiveDescriptor> descriptors; // C of them
    std::vector<float> values;                  // slots × C, slot after slot
    std::int64_t slotCount = 0;                     // whole slots read
    std::uint64_t fileSize = 0;
    DayFileError error = DayFileError::None;
    std::string errorText;

    bool ok() const { return error == DayFileError::None; }
    int columns() const { return header.channelCount; }
    // Column j of slot s; s < slotCount, j < columns().
    float value(std::int64_t s, int j) const
    {
        return values[static_cast<std::size_t>(s) * static_cast<std::size_t>(columns())
                      + static_cast<std::size_t>(j)];
    }
};

// Reads the header, all descriptors and the whole slots of the value area, at
// most maxSlots of them, each part in one read. A file cut short gives fewer
// slots (a partial last slot is not read); the caller compares `slotCount` with
// what it expects.
DayFileData readDayFile(const DayFile& file, std::int64_t maxSlots);
DayFileData readDayFile(const std::string& name, std::int64_t maxSlots);

// Writes the values of slot s (C floats, column order) in place.
bool writeSlot(DayFile& file, int channelCount, std::int64_t slot,
               std::span<const float> values, std::string* error);

} // namespace formats
