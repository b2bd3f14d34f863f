// The channel table: the station's one in-memory model of what is measured.
//
// Threading contract. The descriptive fields of a record (texts, limits,
// measured, archived, addresses, decimals, kind) and the size of every trend
// buffer are set by load() before any worker thread exists and never change
// while threads run. The run-time fields are atomics with one writer each:
//   value, written      polling thread (and the set-point component for written)
// A set-point's value has two writers: the operator hands a value over
// (handOverSetpoint) and the poller stores the value read back from the
// controller (storeReadBack); one mutex orders the two, so that a read-back
// never replaces a value handed over while the read was on the line.
//   alarmState          alarm thread
//   trend entries       trend thread; archive start thread while a run starts
//   archivedCount,
//   nextDayFileReady    archive threads
// Every other thread only reads them. No reader relies on two fields changing
// together, so relaxed loads and stores of single fields are enough.
#pragma once

#include "core/value_news.h"
#include "formats/channel_base.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace core {

// A value not acquired yet, and the content of an unwritten day-file slot.
inline constexpr double kNoValue = 11111.0;
inline constexpr int kChannelSlots = 200;
inline constexpr int kSecondsPerDay = 86400;

// One value per trend period of the current day: the channel's value as the
// day file stores it (a 32-bit float), so that a page drawing the trend reads
// out exactly what the archive pages read back from the file; NaN in a slot
// that holds no value (never filled in this run, or unwritten in the day file
// the run started from). trendValue() gives an entry in percent of range. A
// float is half a double: a whole day of 16 channels at T = 1 is 5.5 MB.
// Sized once; entries are read and written atomically.
class TrendBuffer {
public:
    TrendBuffer() = default;
    TrendBuffer(const TrendBuffer&) = delete;
    TrendBuffer& operator=(const TrendBuffer&) = delete;

    // Replaces the buffer by n entries of no value (NaN). Only before threads run.
    void resize(std::size_t n);
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The value in entry i; i must be below size().
    double value(std::size_t i) const { return m_data[i].load(std::memory_order_relaxed); }
    // Stores v as the day file would: rounded to the nearest float.
    void setValue(std::size_t i, double v) { m_data[i].store(static_cast<float>(v), std::memory_order_relaxed); }

private:
    std::unique_ptr<std::atomic<float>[]> m_data;
    std::size_t m_size = 0;
};

struct ChannelRecord {
    std::string code;
    std::string name;
    std::string unit;
    double scaleLow = 0;
    double scaleHigh = 0;
    double techLow = 0;
    double techHigh = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
    std::int32_t measured = 0;
    std::atomic<std::int32_t> alarmState{0};
    std::int32_t archived = 0;
    std::atomic<std::int32_t> written{1};
    std::int32_t deviceAddress = 0;
    std::int32_t registerAddress = 0;
    std::atomic<double> value{kNoValue};
    std::int8_t decimals = 0;
    char kind = 0;
    std::string registerClass; // "свойство", "выход", "Lan" or empty
    std::string dataType;      // "WORD", "DWORD", "FLOAT" or empty
    TrendBuffer trend;

    bool isDiscrete() const { return kind == 'd'; }
    double currentValue() const { return value.load(std::memory_order_relaxed); }
};

// The fields of one channel as the channel base gives them (what load() copies).
using ChannelDescription = formats::StationChannel;

class ChannelTable {
public:
    ChannelTable() = default;
    ChannelTable(const ChannelTable&) = delete;
    ChannelTable& operator=(const ChannelTable&) = delete;

    // Fills slots 0 … n-1 (n at most the slot count; extra channels are ignored),
    // sets value 11111 and written 1, sizes the trend buffers of archived
    // channels for tPeriod (a period below 1 counts as 1), clears the slots above.
    // Only before any worker thread exists.
    void load(const std::vector<ChannelDescription>& channels, int tPeriod);

    int lastIndex() const { return m_lastIndex.load(std::memory_order_relaxed); }
    int count() const { return lastIndex() + 1; }
    bool contains(int i) const { return i >= 0 && i <= lastIndex(); }

    // Slot i, 0 ≤ i < 200 (slots above lastIndex are empty records).
    ChannelRecord& at(int i) { return m_slots.at(static_cast<std::size_t>(i)); }
    const ChannelRecord& at(int i) const { return m_slots.at(static_cast<std::size_t>(i)); }

    // The trend period the buffers were sized for, and their slot count per day.
    int tPeriod() const { return m_tPeriod; }
    int trendSlots() const { return kSecondsPerDay / m_tPeriod; }

    // Archived channels of the table, in index order (the columns of a day file).
    std::vector<int> archivedChannels() const;

    // A new value for set-point channel i, to be written to its controller:
    // the value, then written 0 (the poller reads them in the other order).
    void handOverSetpoint(int i, double value);
    // The value read back from set-point channel i's controller. Stored only
    // while no value handed over waits for its write (written 1); the poller
    // that reads it is the only one that sets written back to 1, so written 1
    // here means no hand-over came since the read began. False when not stored.
    bool storeReadBack(int i, double value);

    // Hand-overs since load, for a poller that sleeps between its cycles:
    // it reads the count, writes what is pending, then waits for the count
    // to move on, so that a hand-over in between wakes it at once.
    std::uint64_t setpointHandOvers() const;
    // Waits until the count is past seen (true), or until deadline or stop (false).
    bool waitForHandOver(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop);

    // What the alarm thread waits on: the pollers' rounds, and every set-point
    // handed over.
    ValueNews& news() { return m_news; }

    std::atomic<std::int16_t> archivedCount{0};
    std::atomic<std::int32_t> nextDayFileReady{0};

private:
    std::array<ChannelRecord, kChannelSlots> m_slots;
    std::atomic<std::int32_t> m_lastIndex{-1};
    int m_tPeriod = 1;
    mutable std::mutex m_setpointMutex;
    std::condition_variable_any m_handedOver;
    std::uint64_t m_handOvers = 0; // under m_setpointMutex
    ValueNews m_news;
};

// A channel value that is no value: the marker, or not a number.
inline bool isNoValue(double v)
{
    return v == kNoValue || std::isnan(v);
}

// Entry s of r's trend (s below its size) in percent of range, or NaN when the
// entry holds no value: a slot never filled, or the no-value marker the trend
// thread stores for a channel not acquired yet. In an empty range every value
// is 0 %, so there the marker cannot be told apart and counts as 0.
double trendValue(const ChannelRecord& r, std::size_t s);

// The trend period to use for a stored one: below 1 counts as 1.
int effectiveTPeriod(long long stored);

// Percent of range: (v - scaleLow) / |scaleHigh - scaleLow| * 100, negated when
// scaleLow > scaleHigh. An empty range (scaleLow == scaleHigh) gives 0.
double percentOfRange(double scaleLow, double scaleHigh, double v);
inline double percentOfRange(const ChannelRecord& r, double v)
{
    return percentOfRange(r.scaleLow, r.scaleHigh, v);
}

} // namespace core
