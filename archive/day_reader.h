// The archive reader: one stored day of eight channels, as the lines of an
// archive graph page.
//
// For today's day and month (in any year) the lines are copies of the trend
// buffers, which already hold the day in percent. For another day the day file
// is read: its header and descriptors in one read, its value area in bulk
// reads of whole slots (64 KiB each), each converted as it comes (analog
// page: percent of the descriptor's range, sign of an inverted range
// applied; discrete page: on when above 0). A slot that holds
// no value (unwritten, not in the file, or after the present moment of
// today) is NaN, whatever an earlier read left there. A date
// in another year reads "DDMM-YYYY.arh" when that file is there, "DDMM.arh"
// otherwise. Nothing is read outside the file or the trend buffers.
//
// Threading contract. DayReader::read() only reads the channel table (trend
// entries are atomics) and the file. PageLines is shared between a page and
// its reading thread through a shared_ptr, so a page destroyed during a read is
// never written after it is gone; at most one read of a PageLines runs at a
// time, and its result replaces the lines in one locked step.
#pragma once

#include "archive/day_files.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core {
class ChannelTable;
}
namespace platform {
class Clock;
}

namespace archive {

inline constexpr int kPageLines = 8;
// A line entry that holds no value; drawn as a gap and read out as dashes.
inline constexpr double kNoValueEntry = std::numeric_limits<double>::quiet_NaN();

enum class PageKind { Analog, Discrete };

// The limits of a line on the analog page, from the channel's descriptor in
// the day file last read.
struct LineLimits {
    double scaleLow = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
    double scaleHigh = 0;
    std::int8_t decimals = 0;

    bool operator==(const LineLimits&) const = default;
};

struct DayLines {
    std::array<std::vector<double>, kPageLines> values;
    std::array<LineLimits, kPageLines> limits;
};

struct DayRequest {
    PageKind kind = PageKind::Analog;
    std::array<int, kPageLines> channels{-1, -1, -1, -1, -1, -1, -1, -1}; // -1: no channel
    CivilDate date;      // the chosen day
    int tPeriod = 1;     // the page's period
};

enum class ReadResult {
    FromTrends,  // today's day and month: copied from the trend buffers
    FromFile,    // the day file read in full
    NoFile,      // "Архивный файл не найден"; the lines hold no value
    NotOpenable, // the file is there but locked by another holder or unreadable
    TooShort,    // the file holds fewer slots than the day has (what it holds was read)
    Busy,        // a read of the same lines was running; this one was ignored
};

// What a read keeps of the file for another day: its header and descriptors
// (the values go straight into the lines). Reused from read to read.
struct FetchedDay {
    DayValues file;
};

class DayReader {
public:
    DayReader(const core::ChannelTable& table, const platform::Clock& clock, std::filesystem::path dir = ".");

    // Fills lines for the request. Every line with a channel gets N = 86400 /
    // tPeriod entries; lines without one are left as they are.
    ReadResult read(const DayRequest& request, DayLines& lines) const;
    // The same, with scratch for the file's header. A day file is read and
    // converted in a few slices of its slots at the same time, each slice a
    // chunk of whole slots at a time, converted while it is in the cache.
    ReadResult read(const DayRequest& request, FetchedDay& scratch, DayLines& lines) const;

    // The file a request for another day reads.
    std::string fileNameFor(const DayRequest& request) const;

private:
    void fillFromTrends(const DayRequest& request, DayLines& lines) const;
    ReadResult readFile(const DayRequest& request, DayValues& file, DayLines& lines) const;

    const core::ChannelTable& m_table;
    const platform::Clock& m_clock;
    std::filesystem::path m_dir;
};

// The day-file column of each line's channel, counted among the archived
// channels of the current table; -1 for a line without a channel, a channel
// not archived, or a column past the file's fileColumns.
std::array<int, kPageLines> lineColumns(const core::ChannelTable& table, const std::array<int, kPageLines>& channels,
    int fileColumns);

// The lines of one page, shared with its reading thread. A read fills a
// buffer of its own and then puts it in place of the lines in one locked
// step; lines handed out by current() are never written again, and their
// buffer serves a later read only once nobody holds it.
class PageLines {
public:
    // Every line that has a channel starts with N = 86400 / tPeriod entries of no value.
    PageLines(const std::array<int, kPageLines>& channels, int tPeriod);

    // Runs f(const DayLines&) under the lock (for drawing and read-outs).
    template <class F>
    void view(F&& f) const
    {
        std::lock_guard lock(m_mutex);
        f(static_cast<const DayLines&>(*m_current));
    }
    DayLines snapshot() const;
    // The lines as they are now, to keep: a later read does not change them.
    std::shared_ptr<const DayLines> current() const;

    // Reads the day into a buffer of its own, then puts it in place under
    // the lock; Busy, with nothing done, when a read of these lines is running.
    ReadResult readWith(const DayReader& reader, const DayRequest& request);

    // Claims the right to read; false while a read runs. readClaimed() reads and gives it back.
    bool tryBeginRead();
    ReadResult readClaimed(const DayReader& reader, const DayRequest& request);

private:
    // Buffers nobody holds any more, for the next reads; the last holder of
    // a buffer puts it here.
    struct Spares {
        std::mutex mutex;
        std::vector<std::unique_ptr<DayLines>> free;
    };
    std::unique_ptr<DayLines> takeSpare();
    std::shared_ptr<DayLines> share(std::unique_ptr<DayLines> lines) const;

    mutable std::mutex m_mutex;
    // Replaced under m_mutex, only by the read that holds m_reading.
    std::shared_ptr<DayLines> m_current;
    std::shared_ptr<Spares> m_spares = std::make_shared<Spares>();
    FetchedDay m_fetched; // used only by the read that holds m_reading
    std::atomic<bool> m_reading{false};
};

// The reading thread of a page: reads into lines and then calls done(result)
// on that thread. When a read of the same lines is running nothing starts and
// the returned thread is not joinable. The thread holds lines alive; the
// reader's table must outlive it.
std::jthread startDayRead(std::shared_ptr<PageLines> lines, DayReader reader, DayRequest request,
    std::function<void(ReadResult)> done = {});

} // namespace archive
