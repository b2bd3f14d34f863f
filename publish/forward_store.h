// What store-and-forward reads and keeps: slots of the day files, lines of the
// journal file, and the small state file that says what the broker has
// acknowledged.
//
// The day files and the journal file are read without their locks and only
// where the writers have finished: slots the archive writer reported written,
// journal bytes before a line the journal reported. A read therefore never
// makes the archive writer skip a slot.
#pragma once

#include "archive/day_files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// A slot of a day as one ordered number: days since 1970 × 86401 + slot.
using SlotKey = std::int64_t;
SlotKey slotKey(const archive::CivilDate& date, std::int64_t slot);
archive::CivilDate keyDate(SlotKey key);
std::int64_t keySlot(SlotKey key);
// The next slot of the same day, or slot 0 of the next day after the last one.
SlotKey nextKey(SlotKey key, int tPeriod);
// The slot before, or the last slot of the day before for a day's first.
SlotKey previousKey(SlotKey key, int tPeriod);

// Reads whole slots of a day's file "DDMM.arh" in dir.
class DaySlotReader {
public:
    DaySlotReader(std::filesystem::path dir, int columns, int tPeriod);

    // Up to count slots from first, into values (slots × columns). Returns the
    // slots read: 0 when the file is missing, is not the day's (made more than
    // a day before it, or for another channel count or period) or ends first.
    std::int64_t read(const archive::CivilDate& date, std::int64_t first, std::int64_t count,
        std::vector<float>& values) const;

private:
    std::filesystem::path m_dir;
    int m_columns;
    int m_tPeriod;
};

// Whole lines (CR LF) of the journal file between two offsets, read from
// from and up to maxBytes on; each with the offset just after it.
struct FileLine {
    std::string text; // UTF-8
    std::uint64_t end = 0;
};
std::vector<FileLine> readJournalLines(const std::filesystem::path& file, std::uint64_t from, std::uint64_t to,
    std::size_t maxBytes);
// The file's length, or nothing when it is missing.
std::optional<std::uint64_t> fileLength(const std::filesystem::path& file);

// What the broker has acknowledged, kept across runs and restarts.
struct ForwardState {
    std::optional<SlotKey> values;       // the last slot of values
    std::optional<std::uint64_t> journal; // the journal file's length after the last line
    bool operator==(const ForwardState&) const = default;
};

// The state file's text: "values YYYY-MM-DD SLOT" and "journal OFFSET", one a
// line, each ending in LF.
std::string formatForwardState(const ForwardState& state);

// What reading the state file found. A file that does not parse, or names a
// slot that cannot be (past the day's slots, a day that does not exist, before
// 1970, later than now), is damaged: its state must not be trusted.
struct StateRead {
    enum class Kind { Missing, Read, Damaged };
    Kind kind = Kind::Missing;
    ForwardState state;  // empty unless Read
    std::string problem; // for Damaged: why, in the station's language
};
// latest: the slot now; tPeriod: the archive period the slots count in.
StateRead parseForwardState(std::string_view text, int tPeriod, SlotKey latest);
// Reads the file (a few KiB at most, never through a final symbolic link).
StateRead loadForwardState(const std::filesystem::path& file, int tPeriod, SlotKey latest);

// The largest state file read; a real one holds two short lines.
inline constexpr std::size_t kMaxStateFileBytes = 4096;

// Writes "<file>.new" beside it (0644 whatever the umask, never through a
// symbolic link planted at that name) and renames it over the old one, so that
// a cut in the middle leaves the old state. 0, or the errno that stopped it.
int saveForwardState(const std::filesystem::path& file, const ForwardState& state);

// The first line start at or after offset in the journal file: offset itself
// when a line ends just before it, else the byte after the next CR LF, else
// the file's length. Offsets past the end are returned as they are.
std::uint64_t lineStartFrom(const std::filesystem::path& file, std::uint64_t offset);

// The offset of the first line stamped on or after date ("DD.MM.YYYY - …"),
// the file's length when none is.
std::uint64_t firstLineOnOrAfter(const std::filesystem::path& file, const archive::CivilDate& date);

} // namespace publish
