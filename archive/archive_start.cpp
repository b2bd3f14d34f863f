#include "archive/archive_start.h"

#include "archive/conversions.h"
#include "core/channel_table.h"
#include "platform/clock.h"

namespace archive {

ArchiveStart::ArchiveStart(DayFiles& files, platform::Clock& clock)
    : m_files(files)
    , m_clock(clock)
{
}

ArchiveStart::Result ArchiveStart::run()
{
    const platform::LocalDateTime now = m_clock.now();
    const std::string name = formats::dayFileName(now.day, now.month);
    DayFiles::Opened opened = m_files.openChecked(name, formats::DayFile::Mode::Read, dateOf(now));
    switch (opened.outcome) {
    case DayFiles::Outcome::Fit:
        if (reload(opened.file))
            return Result::Reloaded;
        ++m_files.status().reloadFailures;
        return Result::NotOpenable;
    case DayFiles::Outcome::NotOpenable:
    case DayFiles::Outcome::Kept:
        ++m_files.status().reloadFailures;
        return Result::NotOpenable;
    case DayFiles::Outcome::NotFound:
    case DayFiles::Outcome::SetAside:
        break;
    }
    return m_files.create(name, now) ? Result::Created : Result::CreateFailed;
}

bool ArchiveStart::reload(const formats::DayFile& file)
{
    core::ChannelTable& table = m_files.table();
    if (file.size() == 0) // no archived channel: nothing to reload
        return true;
    const std::int64_t n = formats::periodsPerDay(m_files.tPeriod());
    const formats::DayFileData data = formats::readDayFile(file, n);
    if (!data.ok()) {
        m_files.status().error(data.errorText);
        return false;
    }
    const int columns = data.columns();
    table.archivedCount.store(static_cast<std::int16_t>(columns), std::memory_order_relaxed);

    int column = 0;
    for (int i = 0; i <= table.lastIndex() && column < columns; ++i) {
        core::ChannelRecord& r = table.at(i);
        if (r.archived == 0)
            continue;
        const StoredValueConversion convert(r.scaleLow, r.scaleHigh, r.decimals);
        const std::int64_t slots = std::min<std::int64_t>(data.slots, static_cast<std::int64_t>(r.trend.size()));
        for (std::int64_t s = 0; s < slots; ++s)
            r.trend.set(static_cast<std::size_t>(s), convert.reloadEntry(data.value(s, column)));
        ++column;
    }
    ++m_files.status().reloads;
    return true;
}

} // namespace archive
