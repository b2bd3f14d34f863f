#include "archive/archive_writer.h"

#include "core/channel_table.h"
#include "platform/clock.h"

#include <algorithm>

#include <sys/stat.h>

namespace archive {

namespace {

std::int64_t wholeSecondsMs(const platform::LocalDateTime& t)
{
    return platform::millisecondsFromCivil(t) - t.millisecond;
}

// An open file whose last name is gone (removed by hand, or replaced): a slot
// written into it would be lost with it.
bool unlinked(const formats::DayFile& file)
{
    struct stat st{};
    return ::fstat(file.fd(), &st) != 0 || st.st_nlink == 0;
}

} // namespace

NextDayFile::NextDayFile(DayFiles& files, platform::Clock& clock)
    : m_files(files)
    , m_clock(clock)
{
}

bool NextDayFile::run(const std::string& name)
{
    return m_files.create(name, m_clock.now());
}

ArchiveWriter::ArchiveWriter(DayFiles& files, platform::Clock& clock, StartThread startThread)
    : m_files(files)
    , m_clock(clock)
    , m_startThread(std::move(startThread))
{
    begin();
}

void ArchiveWriter::begin()
{
    m_scheduledMs = wholeSecondsMs(m_clock.now()) - std::int64_t{m_files.tPeriod()} * 1000;
}

void ArchiveWriter::pass()
{
    core::ChannelTable& table = m_files.table();
    const platform::ZonedDateTime zoned = m_clock.zonedNow();
    const platform::LocalDateTime& now = zoned.local;
    if (now.hour == 0 && now.minute == 0)
        table.nextDayFileReady.store(0, std::memory_order_relaxed);
    if (table.nextDayFileReady.load(std::memory_order_relaxed) == 0)
        ensureNextDayFile(now);

    const int t = m_files.tPeriod();
    const std::int64_t periodMs = std::int64_t{t} * 1000;
    // A clock set back (by hand, or at the end of summer time) would leave the
    // schedule ahead of the time and stop the writing until the time caught
    // up; the schedule starts again from the present instead.
    if (m_scheduledMs > wholeSecondsMs(now))
        begin();
    if (wholeSecondsMs(now) - m_scheduledMs < periodMs)
        return;
    m_scheduledMs += periodMs;
    m_retrying = false;
    const platform::LocalDateTime scheduled = platform::civilFromMilliseconds(m_scheduledMs);
    const std::int64_t slot = std::min<std::int64_t>(scheduled.secondsOfDay() / t, formats::periodsPerDay(t));
    switch (writeSlot(now, zoned.utcOffset(), slot)) {
    case SlotOutcome::Written:
    case SlotOutcome::Failed:
        return;
    case SlotOutcome::Busy:
        // Another program holds today's file: the slot is tried again on the
        // next passes for as long as its period lasts.
        if (wholeSecondsMs(now) < m_scheduledMs + periodMs) {
            m_scheduledMs -= periodMs;
            m_retrying = true;
            return;
        }
        break;
    case SlotOutcome::NoFile:
        break;
    }
    ++m_files.status().slotsSkipped;
}

void ArchiveWriter::ensureNextDayFile(const platform::LocalDateTime& now)
{
    std::atomic<std::int32_t>& ready = m_files.table().nextDayFileReady;
    const std::string name = formats::nextDayFileName(now.year, now.month, now.day);
    const DayFiles::Opened opened = m_files.openChecked(name, formats::DayFile::Mode::Read, nextDate(dateOf(now)));
    if (opened.outcome != DayFiles::Outcome::NotFound && opened.outcome != DayFiles::Outcome::SetAside) {
        ready.store(1, std::memory_order_relaxed); // there (or being made, or kept as it is)
        return;
    }
    // After a failed attempt the file is made again once the disk (and the
    // file-size limit) has room for it, but not more often than kRetryPause.
    const std::int64_t nowMs = platform::millisecondsFromCivil(now);
    // A clock set back is no reason to wait.
    const bool pausing = m_lastAttemptMs && nowMs >= *m_lastAttemptMs && nowMs - *m_lastAttemptMs < kRetryPause.count();
    if (m_lastAttemptMs && (pausing || !m_files.roomFor(m_files.newFileSize())))
        return;
    m_lastAttemptMs = nowMs;
    ready.store(1, std::memory_order_relaxed);
    // Claimed until it is made, so that the checks of the passes meanwhile
    // neither start a second maker nor take the new file, empty and not yet
    // locked, for one cut short. The job holds no reference to the writer:
    // the writer may end first. A file that could not be made clears the
    // ready flag after the claim, so that a later pass tries again.
    m_files.claim(name);
    auto job = [&files = m_files, &clock = m_clock, name] {
        const bool made = NextDayFile(files, clock).run(name);
        files.release(name);
        if (!made)
            files.table().nextDayFileReady.store(0, std::memory_order_relaxed);
    };
    if (!m_startThread)
        job();
    else if (!m_startThread(job))
        m_files.release(name); // the run is over: nothing is made
}

ArchiveWriter::SlotOutcome ArchiveWriter::holdFile(const std::string& name, const platform::LocalDateTime& now)
{
    // A new date, or a file removed under the writer, opens today's file anew.
    if (m_held.isOpen() && (m_heldName != name || unlinked(m_held)))
        releaseFile();
    if (m_held.isOpen())
        return SlotOutcome::Written;
    DayFiles::Opened opened = m_files.openChecked(name, formats::DayFile::Mode::Write, dateOf(now));
    if (opened.outcome == DayFiles::Outcome::NotFound || opened.outcome == DayFiles::Outcome::SetAside) {
        // Today's file is missing (removed, or its maker has not got to it):
        // make it, then write into it.
        if (m_files.create(name, now))
            opened = m_files.openChecked(name, formats::DayFile::Mode::Write, dateOf(now));
    }
    if (opened.outcome == DayFiles::Outcome::NotOpenable)
        return SlotOutcome::Busy;
    if (opened.outcome != DayFiles::Outcome::Fit)
        return SlotOutcome::NoFile;
    // Checked under the lock; from now on it is taken for each slot only.
    formats::unlock(opened.file.fd());
    m_held = std::move(opened.file);
    m_heldName = name;
    m_heldColumns = opened.columns;
    return SlotOutcome::Written;
}

void ArchiveWriter::releaseFile()
{
    m_held.close();
    m_heldName.clear();
    m_heldColumns = 0;
}

ArchiveWriter::SlotOutcome ArchiveWriter::writeSlot(const platform::LocalDateTime& now, int utcOffset, std::int64_t slot)
{
    ArchiveStatus& status = m_files.status();
    const std::string name = formats::dayFileName(now.day, now.month);
    if (const SlotOutcome held = holdFile(name, now); held != SlotOutcome::Written)
        return held;

    // The file was checked against the table: one value per archived channel.
    const core::ChannelTable& table = m_files.table();
    m_values.clear();
    for (int i = 0; i <= table.lastIndex(); ++i)
        if (table.at(i).archived != 0)
            m_values.push_back(static_cast<float>(table.at(i).currentValue()));
    if (m_heldColumns == 0)
        return SlotOutcome::Written; // a day without archived channels: nothing to write
    if (!formats::lockExclusive(m_held.fd()))
        return SlotOutcome::Busy;
    std::string error;
    const bool wrote = formats::writeSlot(m_held, m_heldColumns, slot, m_values, &error);
    formats::unlock(m_held.fd());
    if (!wrote) {
        // Opened and checked again for the next slot: the disk may have
        // changed under the file.
        releaseFile();
        ++status.writeFailures;
        status.troubled(ArchiveStatus::Trouble::Write, error);
        return SlotOutcome::Failed;
    }
    status.wrote({name, slot, static_cast<int>(std::min<std::int64_t>(slot * m_files.tPeriod(), 86399))});
    status.cleared(ArchiveStatus::Trouble::Write);
    if (!m_slotListeners.empty()) {
        const WrittenSlot written{dateOf(now), slot, m_values, utcOffset};
        for (const SlotWritten& listener : m_slotListeners)
            listener(written);
    }
    return SlotOutcome::Written;
}

std::chrono::milliseconds ArchiveWriter::sleepAfterPass() const
{
    if (m_retrying || m_files.table().nextDayFileReady.load(std::memory_order_relaxed) == 0)
        return kPassInterval;
    const std::int64_t dueMs = m_scheduledMs + std::int64_t{m_files.tPeriod()} * 1000;
    const std::int64_t left = dueMs - platform::millisecondsFromCivil(m_clock.now());
    return std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, kLongestSleep.count()));
}

void ArchiveWriter::run(std::stop_token stop)
{
    begin();
    for (;;) {
        pass();
        if (stop.stop_requested() || !m_clock.sleepFor(sleepAfterPass(), stop))
            break;
    }
    releaseFile();
}

} // namespace archive
