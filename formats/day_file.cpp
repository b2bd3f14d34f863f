/*
 * Computes names, sizes and byte offsets of day files and turns their records into bytes and back,
 * without touching the disk. The records are built from small put and get helpers that fix the
 * byte order, and each encoder and its decoder share one set of offsets, so a change to one must
 * be made in the other. All positions derive from slotOffset, which keeps the size of a new file
 * consistent with where its slots are read and written.
 */
#include "formats/day_file.h"

#include <bit>
#include <cstdio>

namespace formats {

namespace {

void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Shifting the value rather than copying its memory gives little-endian bytes on any host:
// 0x462D9C00 is stored as 00 9C 2D 46.
void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void putU64(std::uint8_t* p, std::uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint16_t getU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

std::uint64_t getU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

void putF64(std::uint8_t* p, double v) { putU64(p, std::bit_cast<std::uint64_t>(v)); }
double getF64(const std::uint8_t* p) { return std::bit_cast<double>(getU64(p)); }

// Clamps before the switch to unsigned arithmetic, where -1 would turn into a huge count and a
// meaningless offset.
std::uint64_t nonNegative(std::int64_t v)
{
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

} // namespace

std::array<std::uint8_t, kArchiveHeaderSize> encodeHeader(const ArchiveHeader& h)
{
    std::array<std::uint8_t, kArchiveHeaderSize> b{};
    putU16(&b[0], static_cast<std::uint16_t>(h.channelCount));
    // The order here is the file's order, with dayOfWeek before day. decodeHeader fills SystemTime
    // by position, so the struct's members must keep this order too.
    const std::uint16_t t[8] = {h.created.year, h.created.month, h.created.dayOfWeek, h.created.day,
                                h.created.hour, h.created.minute, h.created.second, h.created.milliseconds};
    for (int k = 0; k < 8; ++k)
        putU16(&b[2 + 2 * k], t[k]);
    return b;
}

ArchiveHeader decodeHeader(std::span<const std::uint8_t, kArchiveHeaderSize> b)
{
    ArchiveHeader h;
    h.channelCount = static_cast<std::int16_t>(getU16(&b[0]));
    std::uint16_t t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = getU16(&b[2 + 2 * k]);
    h.created = {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
    return h;
}

// Fields are placed by explicit offset, so the struct's padding never reaches the file: six
// doubles fill 0 to 47, three 4-byte fields 48 to 59, and decimals takes byte 60.
std::array<std::uint8_t, kArchiveDescriptorSize> encodeDescriptor(const ArchiveDescriptor& d)
{
    std::array<std::uint8_t, kArchiveDescriptorSize> b{};
    putF64(&b[0], d.scaleLow);
    putF64(&b[8], d.scaleHigh);
    putF64(&b[16], d.techLow);
    putF64(&b[24], d.techHigh);
    putF64(&b[32], d.alarmLow);
    putF64(&b[40], d.alarmHigh);
    putU32(&b[48], static_cast<std::uint32_t>(d.deviceAddress));
    putU32(&b[52], static_cast<std::uint32_t>(d.registerAddress));
    putU32(&b[56], std::bit_cast<std::uint32_t>(d.value));
    b[60] = static_cast<std::uint8_t>(d.decimals);
    return b;
}

ArchiveDescriptor decodeDescriptor(std::span<const std::uint8_t, kArchiveDescriptorSize> b)
{
    ArchiveDescriptor d;
    d.scaleLow = getF64(&b[0]);
    d.scaleHigh = getF64(&b[8]);
    d.techLow = getF64(&b[16]);
    d.techHigh = getF64(&b[24]);
    d.alarmLow = getF64(&b[32]);
    d.alarmHigh = getF64(&b[40]);
    d.deviceAddress = static_cast<std::int32_t>(getU32(&b[48]));
    d.registerAddress = static_cast<std::int32_t>(getU32(&b[52]));
    d.value = std::bit_cast<float>(getU32(&b[56]));
    d.decimals = static_cast<std::int8_t>(b[60]);
    return d;
}

// The caller provides 4 bytes of room at out for each value; nothing here checks it.
void encodeFloats(std::span<const float> values, std::uint8_t* out)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        putU32(out + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
}

void decodeFloats(const std::uint8_t* in, std::span<float> values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(getU32(in + 4 * i));
}

std::string dayFileName(int day, int month)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d%.2d.arh", day, month);
    return buf;
}

std::string nextDayFileName(int year, int month, int day)
{
    int d = day + 1;
    int m = month;
    // Handles the end of a 31-day month first, so the later tests see the new month. 31 December
    // becomes day 1 of month 13, which wraps below to give "0101.arh".
    if (d == 32) {
        ++m;
        d = 1;
    }
    if ((m == 4 || m == 6 || m == 9 || m == 11) && d == 31) {
        ++m;
        d = 1;
    }
    if (m == 2) {
        const bool leap = year % 4 == 0;
        // In 2023, 28 February gives day 29 and moves to 1 March; in 2024 the same day stays in
        // February as "2902.arh".
        if ((!leap && d == 29) || (leap && d == 30)) {
            m = 3;
            d = 1;
        }
    } else if (m == 13) {
        m = 1;
    }
    return dayFileName(d, m);
}

std::int64_t periodsPerDay(int tPeriod)
{
    // Integer division drops a last incomplete period: T = 7 gives 12342. A period below 1 counts
    // as one second, which also avoids dividing by zero.
    return tPeriod < 1 ? kSecondsPerDay : kSecondsPerDay / tPeriod;
}

std::int64_t slotsPerFile(int tPeriod)
{
    return periodsPerDay(tPeriod) + 1;
}

std::uint64_t slotOffset(int channelCount, std::int64_t slot)
{
    const std::uint64_t c = nonNegative(channelCount);
    // With two channels, slot 3 begins at 18 + 2 * (61 + 12) = 164, and its column 1 lies at 168.
    return kArchiveHeaderSize + c * (kArchiveDescriptorSize + 4 * nonNegative(slot));
}

std::uint64_t valueOffset(int channelCount, std::int64_t slot, int column)
{
    return slotOffset(channelCount, slot) + 4 * nonNegative(column);
}

std::uint64_t valueAreaOffset(int channelCount)
{
    return slotOffset(channelCount, 0);
}

std::uint64_t expectedDayFileSize(int channelCount, int tPeriod)
{
    if (channelCount <= 0)
        return 0;
    return slotOffset(channelCount, slotsPerFile(tPeriod));
}

std::int64_t wholeSlotsInFile(std::uint64_t fileSize, int channelCount)
{
    if (channelCount <= 0)
        return 0;
    const std::uint64_t head = valueAreaOffset(channelCount);
    // Without this test the unsigned subtraction below would wrap for a file cut off inside its
    // descriptors.
    if (fileSize < head)
        return 0;
    // A partly written last slot is dropped. With two channels the values start at 140, so a file
    // of 183 bytes holds 43 / 8 = 5 slots.
    return static_cast<std::int64_t>((fileSize - head) / (4 * static_cast<std::uint64_t>(channelCount)));
}

bool plausibleChannelCount(int channelCount)
{
    return channelCount >= 1 && channelCount <= kMaxArchiveColumns;
}

} // namespace formats
