// The texts of the main window's status bar: whether acquisition runs, the
// day file in use, the failure counters of the Modbus link, the archive and
// the journal file when they are not zero, and the day files set aside.
#pragma once

#include "core/alarm_board.h"
#include "core/station.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct ArchiveFacts {
    std::string dayFile;              // today's file while acquisition runs, else empty
    std::uint64_t slotsWritten = 0;
    std::string lastWriteTime;        // "HH:MM:SS" of the last slot written, else empty
    std::uint64_t slotsSkipped = 0;
    std::uint64_t writeFailures = 0;
    std::uint64_t createFailures = 0;
    std::uint64_t reloadFailures = 0;
    std::string lastError;
    std::uint64_t setAsideCount = 0;  // day files renamed instead of reused
    std::string lastSetAside;         // "1812.arh → 1812-2025.arh" for the newest of them
    std::uint64_t journalFileErrors = 0;
};

// One text per field of the status bar, in the order shown.
std::vector<std::string> statusLineParts(const core::StationStatus& station, const ArchiveFacts& archive);

// The alarm field of the status bar: "Аварий нет", or the number of active
// and of unacknowledged alarms.
std::string alarmSummaryText(const core::AlarmSummary& alarms);
// The same on the journal button: "3 / 2" (active / unacknowledged), empty
// when there is neither.
std::string alarmCountsText(const core::AlarmSummary& alarms);

} // namespace shell
