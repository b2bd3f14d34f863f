// The payloads the station publishes: JSON in UTF-8, times in the station's
// local time ("2026-12-18T19:50:00").
//
//   station/<id>/meta    the channel list
//   station/<id>/values  one archive slot: its time and every archived channel's value
//   station/<id>/alarms  one journal line: time, channel code, kind, limit and the line itself
#pragma once

#include "archive/day_files.h"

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

std::string metaPayload(const core::ChannelTable& table, const std::string& station, int tPeriod);

// values holds one float per column; the no-value marker becomes null.
std::string valuesPayload(const std::vector<ArchivedColumn>& columns, const archive::CivilDate& date,
    std::int64_t slot, int tPeriod, std::span<const float> values);

// What a journal line says, read back from its text.
struct JournalEntry {
    std::string time;           // ISO local time; empty for a line without a stamp
    std::string code;           // the channel (or channels) it names; empty when none
    std::string kind;           // "high", "low", "normal", "ack", "link_lost", "link_restored", "start", "stop", "other"
    std::optional<double> limit; // the limit an alarm crossed
    std::string text;           // the whole line
};
JournalEntry parseJournalLine(std::string_view line);

std::string alarmPayload(const JournalEntry& entry);

// "2026-12-18T19:50:00" for a slot of a day.
std::string slotTime(const archive::CivilDate& date, std::int64_t slot, int tPeriod);

} // namespace publish
