// What the archive threads did and what went wrong, for the status bar of the
// window and the "status" command of the headless station.
//
// Threading contract. The counters are atomics written by the archive threads
// and read by anyone; the texts (last error, files set aside) sit behind a
// mutex. Nothing here is reset between runs of acquisition.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace archive {

// Why an existing day file could not serve its day and was kept under another name.
enum class SetAsideCause {
    ChannelCount, // its column count is not the number of archived channels
    Size,         // cut short, or made with another period
    EarlierYear,  // it holds the same date of an earlier year
};

const char* setAsideCauseText(SetAsideCause cause);

// The slot the writer wrote last: its file and the time of day it stands for.
struct LastSlot {
    std::string file;
    std::int64_t slot = -1;  // -1 before the first write
    int secondOfDay = 0;     // slot × period
};

struct SetAsideRecord {
    std::string from;
    std::string to;
    SetAsideCause cause;
};

class ArchiveStatus {
public:
    std::atomic<std::uint64_t> slotsWritten{0};
    std::atomic<std::uint64_t> slotsSkipped{0};   // today's file locked or not openable
    std::atomic<std::uint64_t> writeFailures{0};  // a failed or short write
    std::atomic<std::uint64_t> filesCreated{0};
    std::atomic<std::uint64_t> createFailures{0};
    std::atomic<std::uint64_t> reloads{0};        // today's file read back into the trends
    std::atomic<std::uint64_t> reloadFailures{0}; // today's file there but not readable

    void setAside(SetAsideRecord record);
    std::vector<SetAsideRecord> setAsideFiles() const;

    void error(std::string text);
    std::string lastError() const;

    // Writing into the day files stopped, or goes again. The first failure
    // while all was well, and the return once neither slots nor files fail
    // any more, are said once each through the announcer; the return drops
    // the last error.
    enum class Trouble { Write, Create };
    void troubled(Trouble kind, std::string text);
    void cleared(Trouble kind);
    // Takes those texts (the headless station prints them); before any run.
    void setAnnouncer(std::function<void(const std::string&)> announce);

    // Counts a written slot and keeps it as the last one.
    void wrote(LastSlot slot);
    LastSlot lastSlot() const;

    // One or more lines in the station's language.
    void appendStatus(std::vector<std::string>& lines) const;

private:
    mutable std::mutex m_mutex;
    std::vector<SetAsideRecord> m_setAside;
    std::string m_lastError;
    LastSlot m_lastSlot;
    bool m_writeTrouble = false;
    bool m_createTrouble = false;
    std::function<void(const std::string&)> m_announce;
};

} // namespace archive
