// The day file "DDMM.arh": one binary file per calendar day of the archive.
//
// Little-endian, packed:
//   header       18 bytes   C (int16), creation time (8 × uint16)
//   descriptors  61 bytes × C, one per archived channel in channel-index order
//   value area   N + 1 slots of C float32 each, N = 86400 / T
// An unwritten value holds the no-value marker 11111.0f (bytes 00 9C 2D 46).
// With no archived channel (C = 0) the file is empty.
//
// This header holds the pure parts (names, offsets, records to bytes and
// back); day_file_io.h opens, locks, creates and reads files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace formats {

inline constexpr float kNoValueMarker = 11111.0f;
inline constexpr std::size_t kArchiveHeaderSize = 18;
inline constexpr std::size_t kArchiveDescriptorSize = 61;
inline constexpr int kSecondsPerDay = 86400;
// The channel table holds 200 slots, so no day file has more columns; a header
// count outside 0 … 200 is not a day file's.
inline constexpr int kMaxArchiveColumns = 200;
// The most slots a day file can have (T = 1): a bound for readers that take the
// slot count from the file's length.
inline constexpr std::int64_t kMaxDaySlots = kSecondsPerDay + 1;

// Local time with milliseconds; dayOfWeek 0 Sunday … 6 Saturday.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

struct ArchiveHeader {
    std::int16_t channelCount = 0; // C
    SystemTime created;

    bool operator==(const ArchiveHeader&) const = default;
};

// A snapshot of an archived channel at the file's creation.
struct ArchiveDescriptor {
    double scaleLow = 0;
    double scaleHigh = 0;
    double techLow = 0;
    double techHigh = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
    std::int32_t deviceAddress = 0;
    std::int32_t registerAddress = 0;
    float value = kNoValueMarker;
    std::int8_t decimals = 0;

    bool operator==(const ArchiveDescriptor&) const = default;
};

std::array<std::uint8_t, kArchiveHeaderSize> encodeHeader(const ArchiveHeader& h);
ArchiveHeader decodeHeader(std::span<const std::uint8_t, kArchiveHeaderSize> bytes);
std::array<std::uint8_t, kArchiveDescriptorSize> encodeDescriptor(const ArchiveDescriptor& d);
ArchiveDescriptor decodeDescriptor(std::span<const std::uint8_t, kArchiveDescriptorSize> bytes);

// Little-endian float32 values to bytes and back (n floats = 4n bytes).
void encodeFloats(std::span<const float> values, std::uint8_t* out);
void decodeFloats(const std::uint8_t* in, std::span<float> values);

// "%.2d%.2d.arh" of day and month: 17 December gives "1712.arh".
std::string dayFileName(int day, int month);
// The name of the day after the date. Every year divisible by 4 is a leap year
// here, 2100 included; month 13 wraps to 1.
std::string nextDayFileName(int year, int month, int day);

// N = 86400 / T, the whole periods of a day; T must be at least 1.
std::int64_t periodsPerDay(int tPeriod);
// N + 1, the slots of a day file.
std::int64_t slotsPerFile(int tPeriod);

// Where slot s begins: 18 + C·(61 + 4·s). C and s must not be negative.
std::uint64_t slotOffset(int channelCount, std::int64_t slot);
// Where column j of slot s lies: slotOffset + 4·j.
std::uint64_t valueOffset(int channelCount, std::int64_t slot, int column);
// Where the value area begins: 18 + 61·C.
std::uint64_t valueAreaOffset(int channelCount);
// The size of a new file: 18 + 61·C + 4·C·(N + 1); 0 when C is 0.
std::uint64_t expectedDayFileSize(int channelCount, int tPeriod);
// The whole slots a file of that size holds after its header and descriptors.
std::int64_t wholeSlotsInFile(std::uint64_t fileSize, int channelCount);

// True for a header count a day file can have (1 … 200).
bool plausibleChannelCount(int channelCount);

} // namespace formats
