// The payloads the station publishes: JSON in UTF-8, times in the station's
// local time ("2026-12-18T19:50:00") and beside them in UTC ("utc", whole
// seconds since the epoch), which orders the messages of stations in other
// zones and of the autumn hour that comes twice.
//
//   station/<id>/meta         the channel list and the station's offset from UTC
//   station/<id>/values       one archive slot: its time and every archived channel's value
//   station/<id>/alarms       one journal line: time, channel code, kind, limit and the line itself
//   station/<id>/alarm_state  the alarms active now, from the station's alarm board
//   station/<id>/live         every channel's value now, archived or not
#pragma once

#include "archive/day_files.h"
#include "platform/clock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class ChannelTable;
}

namespace publish {

// The archived channels in channel-index order: the columns of a day file.
struct ArchivedColumn {
    int index = 0;
    std::string code;
};
std::vector<ArchivedColumn> archivedColumns(const core::ChannelTable& table);

// utcOffset: seconds east of UTC in force now; zone: the zone's name, left
// out when unknown; name: the station's name for people, left out when empty.
std::string metaPayload(const core::ChannelTable& table, const std::string& station, int tPeriod, int utcOffset,
    const std::optional<std::string>& zone, std::string_view name = {});

// values holds one float per column; the no-value marker becomes null.
// utc: the slot's time in UTC, seconds.
std::string valuesPayload(const std::vector<ArchivedColumn>& columns, const archive::CivilDate& date,
    std::int64_t slot, int tPeriod, std::span<const float> values, std::int64_t utc);

// The slot's time in UTC, seconds: with the offset in force when it was
// written, or, for a slot read back from its file, converted with the time
// zone (a slot of the repeated autumn hour is the later reading: the
// writer's second pass through that hour wrote over the first).
std::int64_t slotUtc(const archive::CivilDate& date, std::int64_t slot, int tPeriod, std::optional<int> utcOffset);

// What a journal line says, read back from its text.
struct JournalEntry {
    std::string time;           // ISO local time; empty for a line without a stamp
    std::string code;           // the channel (or channels) it names; empty when none
    std::string kind;           // "high", "low", "normal", "ack", "link_lost", "link_restored", "start", "stop", "other"
    std::optional<double> limit; // the limit an alarm crossed
    std::string text;           // the whole line
    std::optional<std::int64_t> utc;  // the stamp in UTC, seconds
    std::vector<std::string> codes;   // a link event's channels, one by one
    std::optional<int> device;        // a link event's device address
};
// utcOffset: the offset in force when the line was written; without it the
// stamp is converted with the time zone like a slot read back from its file.
JournalEntry parseJournalLine(std::string_view line, std::optional<int> utcOffset = std::nullopt);

std::string alarmPayload(const JournalEntry& entry);

// "2026-12-18T19:50:00" for a slot of a day.
std::string slotTime(const archive::CivilDate& date, std::int64_t slot, int tPeriod);
// "2026-12-18T19:50:00" for a local time.
std::string isoTime(const platform::LocalDateTime& t);

// One active alarm of the board: a channel in alarm on both limits is two.
struct ActiveAlarm {
    std::string code;
    std::string kind;            // "high" or "low"
    double limit = 0;
    platform::ZonedDateTime since;
    bool acknowledged = false;
};
std::string alarmStatePayload(const platform::ZonedDateTime& now, int active, int unacknowledged,
    const std::vector<ActiveAlarm>& alarms);

// Every channel of the table now; a channel without a value is null.
std::string livePayload(const platform::ZonedDateTime& now, const core::ChannelTable& table);

} // namespace publish
