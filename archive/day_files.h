// The archive's rules over the day files in its folder: which existing file
// may serve a day, how one that cannot is kept under its year, and how a new
// one is made from the channel table.
//
// A day file can serve its day only when its column count is the number of
// archived channels of the table, its size is the full size for the run's
// period, and it was made no more than one day before that day (a file made
// ahead by the next-day thread carries the day before). Any other file is
// renamed to "DDMM-YYYY.arh" after the year of the data it holds ("-2", "-3",
// … appended while the name is taken) and never changed or reloaded.
#pragma once

#include "archive/archive_status.h"
#include "formats/day_file_io.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace core {
class ChannelTable;
}
namespace platform {
struct LocalDateTime;
}

namespace archive {

struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

CivilDate dateOf(const platform::LocalDateTime& t);
CivilDate nextDate(const CivilDate& d);

// "DDMM-YYYY.arh": 5 March 2025 gives "0503-2025.arh".
std::string yearFileName(int day, int month, int year);

// The year of the data in a file named for day and month and created on
// created: the year of the first date on or after created with that day and month.
int dataYear(const CivilDate& created, int day, int month);

formats::SystemTime systemTimeOf(const platform::LocalDateTime& t);

// A day file's header, descriptors and up to maxSlots whole slots of values,
// slot after slot, each part in one read. values is reused from call to call.
struct DayValues {
    formats::DayFileData head;  // header and descriptors (its values stay empty)
    std::vector<float> values;  // slots × columns
    std::int64_t slotCount = 0;

    int columns() const { return head.columns(); }
};
bool readDayValues(const formats::DayFile& file, std::int64_t maxSlots, DayValues& out);
// The two steps of readDayValues, for readers that take the slots in parts:
// the header and descriptors and the count of whole slots (up to maxSlots),
// leaving values as they are; then whole slots from begin on, as many as
// fill `into`, in one read. Parts of the same file may be read at the same time.
bool readDayHead(const formats::DayFile& file, std::int64_t maxSlots, DayValues& out);
bool readDaySlots(const formats::DayFile& file, int columns, std::int64_t begin, std::span<float> into, std::string* error);

class DayFiles {
public:
    // The table must be loaded: its archived channels are counted once, here.
    DayFiles(core::ChannelTable& table, ArchiveStatus& status, std::filesystem::path dir, int tPeriod);

    std::string path(const std::string& name) const;

    enum class Outcome {
        Fit,         // open, locked and able to serve the day
        NotFound,    // no file of that name
        NotOpenable, // locked by another holder, or would not open
        SetAside,    // could not serve the day; renamed, the name is free now
        Kept,        // could not serve the day, and could not be renamed either
    };
    struct Opened {
        formats::DayFile file; // open only when Fit
        Outcome outcome = Outcome::NotFound;
        int columns = 0;       // when Fit: C, the archived channels of the table
    };

    // Opens the file of name under its lock and checks it against the day it
    // serves; a file that cannot serve it is set aside. A name claimed for
    // making counts as not openable: its maker may not have locked it yet.
    Opened openChecked(const std::string& name, formats::DayFile::Mode mode, const CivilDate& day);

    // Makes a new file of name from the table, the creation time being now,
    // and sets archivedCount to its column count. False, and no file made,
    // when the table has no archived channel.
    bool create(const std::string& name, const platform::LocalDateTime& now);

    // The size of a file that create() makes, and whether the folder's file
    // system and the process's file-size limit leave room for bytes.
    std::uint64_t newFileSize() const;
    bool roomFor(std::uint64_t bytes) const;

    // A name being made on another thread (the next-day file): claim() is
    // false when it is claimed already; release() once the maker is done.
    bool claim(const std::string& name);
    void release(const std::string& name);
    bool claimed(const std::string& name) const;

    // The reason an open file cannot serve day, or nothing when it can.
    std::optional<SetAsideCause> unfitCause(const formats::DayFile& file, const CivilDate& day) const;

    core::ChannelTable& table() { return m_table; }
    ArchiveStatus& status() { return m_status; }
    int tPeriod() const { return m_tPeriod; }

private:
    std::optional<std::string> setAside(const formats::DayFile& file, const CivilDate& day, SetAsideCause cause);

    core::ChannelTable& m_table;
    ArchiveStatus& m_status;
    std::filesystem::path m_dir;
    int m_tPeriod;
    int m_archived; // C of a file that can serve a day
    mutable std::mutex m_claimedMutex;
    std::set<std::string> m_claimed;
};

} // namespace archive
