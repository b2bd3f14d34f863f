/*
 * Opens, checks, renames, creates and reads the archive's day files. A caller that wants a file
 * for a given day goes through openChecked, which compares it with the current channel count,
 * period and date and hands it over only if it fits. An unfit file is moved to a name carrying the
 * year of its data, which leaves the plain name free for create. The set of claimed names, guarded
 * by a mutex, keeps a file that is still being made out of that check. Reading is split into head
 * and slots, so a day can be taken whole or in parts.
 */
#include "archive/day_files.h"

#include "core/channel_table.h"
#include "platform/clock.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace archive {

namespace {

bool isLeap(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A month outside 1 to 12 counts as 31 days, so the loop in dataYear ends at once for such a month
// instead of looking for a longer one.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeap(year))
        return 29;
    return month >= 1 && month <= 12 ? days[month - 1] : 31;
}

std::int64_t dayNumber(const CivilDate& d)
{
    return platform::daysFromCivil(d.year, d.month, d.day);
}

// The date a file was made: from its header when it has one, otherwise the
// date of its last change (a file cut short before its header was complete).
CivilDate creationDate(const formats::DayFile& file)
{
    const formats::DayFileHeaderRead h = formats::readDayFileHeader(file);
    const formats::SystemTime& t = h.header.created;
    // A damaged header can hold any numbers, so the date is used only if it exists in the
    // calendar; 31 April falls through to the time of last change.
    if (h.error != formats::DayFileError::TooShort && t.month >= 1 && t.month <= 12 && t.day >= 1
        && t.day <= daysInMonth(t.year, t.month))
        return {t.year, t.month, t.day};
    struct stat st{};
    // The current time stands in if fstat fails, so the caller still gets a usable date.
    std::time_t when = std::time(nullptr);
    if (::fstat(file.fd(), &st) == 0)
        when = st.st_mtime;
    std::tm tm{};
    localtime_r(&when, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

} // namespace

CivilDate dateOf(const platform::LocalDateTime& t)
{
    return {t.year, t.month, t.day};
}

// Counting in whole days lets month and year ends roll over: 31 December 2025 gives 1 January
// 2026.
CivilDate nextDate(const CivilDate& d)
{
    const platform::LocalDateTime t = platform::civilFromMilliseconds((dayNumber(d) + 1) * 86400000LL);
    return {t.year, t.month, t.day};
}

// Day 10, month 5, year 2026 give 1005-2026.arh. setAside relies on the ending being four
// characters long when it inserts a number before it.
std::string yearFileName(int day, int month, int year)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d%.2d-%d.arh", day, month, year);
    return buf;
}

// The year of the first such day on or after the creation date. For 10 May, a file made on 9 May
// 2025 gives 2025, and one made on 31 December 2025 gives 2026.
int dataYear(const CivilDate& created, int day, int month)
{
    int year = created.year;
    if (month < created.month || (month == created.month && day < created.day))
        ++year;
    // 29 February: the next year that has it.
    for (int i = 0; i < 8 && day > daysInMonth(year, month); ++i)
        ++year;
    // Eight steps are enough even around a century that is not a leap year: from 2097 the next 29
    // February is in 2104, seven steps on.
    return year;
}

formats::SystemTime systemTimeOf(const platform::LocalDateTime& t)
{
    formats::SystemTime s;
    s.year = static_cast<std::uint16_t>(t.year);
    s.month = static_cast<std::uint16_t>(t.month);
    s.dayOfWeek = static_cast<std::uint16_t>(t.dayOfWeek);
    s.day = static_cast<std::uint16_t>(t.day);
    s.hour = static_cast<std::uint16_t>(t.hour);
    s.minute = static_cast<std::uint16_t>(t.minute);
    s.second = static_cast<std::uint16_t>(t.second);
    s.milliseconds = static_cast<std::uint16_t>(t.millisecond);
    return s;
}

// Fills in the head and the number of slots to read, but leaves the values to readDaySlots. The
// count is limited by both the file and maxSlots, a negative maxSlots counting as 0; after a
// failure it is 0.
bool readDayHead(const formats::DayFile& file, std::int64_t maxSlots, DayValues& out)
{
    out.head = formats::readDayFile(file, 0);
    out.slotCount = 0;
    if (!out.head.ok())
        return false;
    out.slotCount = std::min(formats::wholeSlotsInFile(out.head.fileSize, out.columns()), std::max<std::int64_t>(maxSlots, 0));
    return true;
}

// Fills the whole of into, starting at slot begin, so its size should be a multiple of columns.
// Slots lie one after another with four bytes per column: with 2 columns, slot 1201 starts 9608
// bytes into the value area. The range is not compared with slotCount here.
bool readDaySlots(const formats::DayFile& file, int columns, std::int64_t begin, std::span<float> into, std::string* error)
{
    // The floats of the file are little-endian: on such a host they are read
    // straight into place.
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(into.data()), into.size() * 4);
    const std::uint64_t at =
        formats::valueAreaOffset(columns) + static_cast<std::uint64_t>(begin) * static_cast<std::uint64_t>(columns) * 4;
    if (!file.readAt(at, bytes, error))
        return false;
    if constexpr (std::endian::native != std::endian::little)
        formats::decodeFloats(bytes.data(), into);
    return true;
}

bool readDayValues(const formats::DayFile& file, std::int64_t maxSlots, DayValues& out)
{
    if (!readDayHead(file, maxSlots, out))
        return false;
    out.values.resize(static_cast<std::size_t>(out.slotCount) * static_cast<std::size_t>(out.columns()));
    // A failed read is reported through the head, as a bad header would be, and the slot count
    // goes back to 0 so that the partly filled values are not taken for data.
    if (!readDaySlots(file, out.columns(), 0, out.values, &out.head.errorText)) {
        out.head.error = formats::DayFileError::ReadFailed;
        out.slotCount = 0;
        return false;
    }
    return true;
}

// The table must be loaded before this runs: the archived channels are counted once here, and
// later checks and sizes use that count. A period below 1 becomes 1.
DayFiles::DayFiles(core::ChannelTable& table, ArchiveStatus& status, std::filesystem::path dir, int tPeriod)
    : m_table(table)
    , m_status(status)
    , m_dir(std::move(dir))
    , m_tPeriod(tPeriod < 1 ? 1 : tPeriod)
    , m_archived(static_cast<int>(table.archivedChannels().size()))
{
}

std::string DayFiles::path(const std::string& name) const
{
    return (m_dir / name).string();
}

// Returns nothing when the file can serve the day. The order matters: the expected size can be
// compared only once the column count is known to match.
std::optional<SetAsideCause> DayFiles::unfitCause(const formats::DayFile& file, const CivilDate& day) const
{
    const int archived = m_archived;
    const std::uint64_t size = file.size();
    if (size == 0) // the file of a table without archived channels: C is 0
        return archived == 0 ? std::nullopt : std::optional(SetAsideCause::ChannelCount);

    const formats::DayFileHeaderRead h = formats::readDayFileHeader(file);
    if (h.error == formats::DayFileError::TooShort)
        return SetAsideCause::Size;
    if (!h.ok() || h.header.channelCount != archived)
        return SetAsideCause::ChannelCount;
    if (size != formats::expectedDayFileSize(archived, m_tPeriod))
        return SetAsideCause::Size;
    const formats::SystemTime& c = h.header.created;
    // A file may be made one day ahead, so for 10 May 2026 a creation date of 9 May passes and 8
    // May does not. The cause is EarlierYear for any older date, even one in the same year.
    if (dayNumber({c.year, c.month, c.day}) < dayNumber(day) - 1)
        return SetAsideCause::EarlierYear;
    return std::nullopt;
}

// Tries the plain year name first, then -2, -3 and so on up to -999, as in 1005-2026-2.arh.
// Returns the new name, or nothing after recording an error, in which case the file is still under
// its old name.
std::optional<std::string> DayFiles::setAside(const formats::DayFile& file, const CivilDate& day, SetAsideCause cause)
{
    const std::string from = std::filesystem::path(file.name()).filename().string();
    const int year = dataYear(creationDate(file), day.day, day.month);
    const std::string base = yearFileName(day.day, day.month, year);
    for (int n = 1; n < 1000; ++n) {
        std::string to = base;
        if (n > 1)
            to.insert(to.size() - 4, "-" + std::to_string(n));
        // A hard link never replaces a file that is there already; the old
        // name goes only once the new one holds the file.
        const std::string target = path(to);
        if (::link(file.name().c_str(), target.c_str()) == 0) {
            // If the old name cannot be removed, the new link is taken back, so the file does not
            // stay under two names.
            if (::unlink(file.name().c_str()) != 0) {
                ::unlink(target.c_str());
                break;
            }
        } else if (errno == EEXIST) {
            continue;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
            // A file system without hard links: rename after checking the name is free.
            std::error_code ec;
            if (std::filesystem::exists(target, ec))
                continue;
            // Unlike link, rename replaces an existing target, hence the check before it.
            if (std::rename(file.name().c_str(), target.c_str()) != 0)
                break;
        } else {
            break;
        }
        m_status.setAside({from, to, cause});
        return to;
    }
    m_status.error("файл " + from + " не годится для записи и не переименован: " + std::strerror(errno));
    return std::nullopt;
}

// Looks at the space open to unprivileged users and at the process's soft file-size limit. A query
// that fails does not count as lack of room.
bool DayFiles::roomFor(std::uint64_t bytes) const
{
    struct statvfs fs{};
    if (::statvfs(m_dir.c_str(), &fs) == 0 && std::uint64_t{fs.f_bavail} * fs.f_frsize < bytes)
        return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes)
        return false;
    return true;
}

std::uint64_t DayFiles::newFileSize() const
{
    return m_archived == 0 ? 0 : formats::expectedDayFileSize(m_archived, m_tPeriod);
}

// True only for the caller that added the name; a second claim before release gets false. Whoever
// got true has to release it, or openChecked goes on answering NotOpenable for that name.
bool DayFiles::claim(const std::string& name)
{
    std::lock_guard lock(m_claimedMutex);
    return m_claimed.insert(name).second;
}

void DayFiles::release(const std::string& name)
{
    std::lock_guard lock(m_claimedMutex);
    m_claimed.erase(name);
}

bool DayFiles::claimed(const std::string& name) const
{
    std::lock_guard lock(m_claimedMutex);
    return m_claimed.count(name) != 0;
}

// Only the outcome Fit comes with an open file. SetAside means the name is now free for a new
// file, while Kept means an unfit file still occupies it.
DayFiles::Opened DayFiles::openChecked(const std::string& name, formats::DayFile::Mode mode, const CivilDate& day)
{
    Opened result;
    // Between its creation and its lock a new file is empty and unlocked; it
    // must not be taken for a file cut short.
    if (claimed(name)) {
        result.outcome = Outcome::NotOpenable;
        return result;
    }
    formats::DayFileOpen open = formats::openDayFile(path(name), mode);
    if (!open.ok()) {
        result.outcome = open.error == formats::DayFileError::NotFound ? Outcome::NotFound : Outcome::NotOpenable;
        return result;
    }
    if (const auto cause = unfitCause(open.file, day)) {
        // Renamed while the lock is still held, so nobody meets it half-checked.
        result.outcome = setAside(open.file, day, *cause) ? Outcome::SetAside : Outcome::Kept;
        return result;
    }
    result.file = std::move(open.file);
    result.outcome = Outcome::Fit;
    result.columns = m_archived;
    return result;
}

// Descriptors are collected in table order, skipping channels that are not archived, and this
// order gives the columns of the file. False without a recorded failure means that no channel is
// archived.
bool DayFiles::create(const std::string& name, const platform::LocalDateTime& now)
{
    std::vector<formats::ArchiveDescriptor> descriptors;
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        const core::ChannelRecord& r = m_table.at(i);
        if (r.archived == 0)
            continue;
        formats::ArchiveDescriptor d;
        d.scaleLow = r.scaleLow;
        d.scaleHigh = r.scaleHigh;
        d.techLow = r.techLow;
        d.techHigh = r.techHigh;
        d.alarmLow = r.alarmLow;
        d.alarmHigh = r.alarmHigh;
        d.deviceAddress = r.deviceAddress;
        d.registerAddress = r.registerAddress;
        d.value = static_cast<float>(r.currentValue());
        d.decimals = r.decimals;
        descriptors.push_back(d);
    }
    // Without an archived channel a day file would have no column to hold a
    // value in: none is made, and there is nothing to record.
    if (descriptors.empty())
        return false;
    const formats::DayFileCreate made = formats::createDayFile(path(name), systemTimeOf(now), descriptors, m_tPeriod);
    if (!made.ok()) {
        ++m_status.createFailures;
        m_status.troubled(ArchiveStatus::Trouble::Create, made.errorText);
        return false;
    }
    ++m_status.filesCreated;
    m_status.cleared(ArchiveStatus::Trouble::Create);
    // Published only after the file exists. Relaxed order suffices for the number itself but makes
    // no other data visible to a thread that reads it.
    if (made.channelCount != 0)
        m_table.archivedCount.store(static_cast<std::int16_t>(made.channelCount), std::memory_order_relaxed);
    return true;
}

} // namespace archive
