// The archive writer thread: once per archive period it writes the values of
// every archived channel into their slot of today's day file, and once a day it
// has the next day's file made ahead of time.
//
// The slot comes from the scheduled time, which advances by exactly one period
// per written slot; the file from the current date. A writer that lags writes
// the following slots one per pass until it has caught up.
//
// Today's file stays open from its first slot until the date changes, the
// file is removed, a write fails or the writer ends; its header is checked
// once per open. Each slot takes the file's lock only for its positioned
// write, so that Arkivo and the archive pages read the file between slots,
// as they do while no run writes it.
#pragma once

#include "archive/day_files.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace platform {
class Clock;
}

namespace archive {

// Makes the next day's file: the one-shot thread the writer starts.
class NextDayFile {
public:
    NextDayFile(DayFiles& files, platform::Clock& clock);
    // Creates the file of name (the day after the date on which the writer
    // found it missing), the creation time being the current time.
    bool run(const std::string& name);

private:
    DayFiles& m_files;
    platform::Clock& m_clock;
};

// A slot as the writer put it into a day file: the file's date, the slot and
// the values of the archived channels in channel-index order, and the
// offset from UTC in force when it was written (seconds east), which says
// which of the two readings of a repeated autumn hour the slot is.
struct WrittenSlot {
    CivilDate date;
    std::int64_t slot = 0;
    std::span<const float> values;
    int utcOffset = 0;
};

class ArchiveWriter {
public:
    // Between passes while a slot waits for a file another program holds,
    // or for the next day's file to be made.
    static constexpr std::chrono::milliseconds kPassInterval{300};
    // The longest sleep between passes: a clock set by hand, and the first
    // minute of a day, are seen within it.
    static constexpr std::chrono::milliseconds kLongestSleep{1000};
    // The least time between two attempts at a next-day file that failed.
    static constexpr std::chrono::milliseconds kRetryPause{5000};

    // startThread runs a job on a thread of its own (the next-day file thread)
    // and tells whether it started it; when empty the job runs within the pass.
    using StartThread = std::function<bool(std::function<void()>)>;
    ArchiveWriter(DayFiles& files, platform::Clock& clock, StartThread startThread = {});

    // Sets the scheduled time one period before now, so that the first pass writes at once.
    void begin();
    // One pass: the next day's file, then at most one slot.
    void pass();
    // How long the writer may sleep after a pass: until the next slot is due,
    // at most kLongestSleep, and kPassInterval while a slot or the next day's
    // file is being retried.
    std::chrono::milliseconds sleepAfterPass() const;
    // begin(), then passes until stop is requested, sleeping in between;
    // today's file is released when it returns.
    void run(std::stop_token stop);

    // Each listener is called on the writer's thread after every slot written
    // in full, in the order added; the slot's values are valid only during the
    // call. Added before run().
    using SlotWritten = std::function<void(const WrittenSlot&)>;
    void addSlotListener(SlotWritten listener) { m_slotListeners.push_back(std::move(listener)); }

private:
    enum class SlotOutcome {
        Written,
        Busy,   // today's file held by another program (or still being made)
        NoFile, // today's file missing and not made, or unfit and kept
        Failed, // the write failed (a full disk)
    };
    // Sets nextDayFileReady once the next day's file is there or being made.
    void ensureNextDayFile(const platform::LocalDateTime& now);
    SlotOutcome writeSlot(const platform::LocalDateTime& now, int utcOffset, std::int64_t slot);
    // Today's file of name, open and checked (made when missing): the one
    // held, or opened now. Busy, NoFile, or Written with m_held open.
    SlotOutcome holdFile(const std::string& name, const platform::LocalDateTime& now);
    void releaseFile();

    DayFiles& m_files;
    platform::Clock& m_clock;
    StartThread m_startThread;
    std::vector<SlotWritten> m_slotListeners;
    std::int64_t m_scheduledMs = 0; // local time in ms since 1970, whole seconds
    std::optional<std::int64_t> m_lastAttemptMs; // the last next-day file started, local ms
    std::vector<float> m_values;    // one slot, reused
    formats::DayFile m_held;        // today's file while it serves
    std::string m_heldName;
    int m_heldColumns = 0;
    bool m_retrying = false;        // the last slot found its file held by another
};

} // namespace archive
