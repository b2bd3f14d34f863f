/*
 * Brings today's day file and the trend buffers together when acquisition starts. A file that
 * passes the check is copied block by block into the buffers of the archived channels; a missing
 * or set-aside one is created instead. Failures to open or reload are counted in the shared status
 * and leave the file in place.
 */
#include "archive/archive_start.h"

#include "core/channel_table.h"
#include "platform/clock.h"

#include "formats/day_file.h"

#include <algorithm>
#include <limits>
#include <span>

namespace archive {

namespace {
// Marks a slot without a value inside the trend buffers, where the file uses its own marker.
constexpr double kNoEntry = std::numeric_limits<double>::quiet_NaN();
// Some 200 KB of a day file of 13 columns, 3 MB of one of 200.
constexpr std::int64_t kReloadSlots = 4096;
}

ArchiveStart::ArchiveStart(DayFiles& files, platform::Clock& clock)
    : m_files(files)
    , m_clock(clock)
{
}

ArchiveStart::Result ArchiveStart::run()
{
    // One reading of the clock serves the name, the check and the creation, so a midnight in
    // between cannot mix two dates. The name holds only day and month; the full date lets the
    // check tell years apart.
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
    DayValues data;
    if (!readDayHead(file, n, data)) {
        m_files.status().error(data.head.errorText);
        return false;
    }
    const int columns = data.columns();

    struct Column {
        core::TrendBuffer* trend;
        std::int64_t slots;
    };
    std::vector<Column> targets;
    // Column j belongs to the j-th archived channel in index order: with channels 0 and 2
    // archived, column 1 fills channel 2.
    for (int i = 0; i <= table.lastIndex() && static_cast<int>(targets.size()) < columns; ++i) {
        core::ChannelRecord& r = table.at(i);
        if (r.archived != 0)
            targets.push_back({&r.trend, std::min(data.slotCount, static_cast<std::int64_t>(r.trend.size()))});
    }

    // The buffers hold the stored floats themselves; an unwritten slot holds
    // no value. The file is read in blocks of slots, so that a reload needs
    // no second copy of the day beside the buffers it fills.
    const std::size_t stride = static_cast<std::size_t>(columns);
    // Sized once before the loop, since each block is a view into this storage. With 10000 slots
    // the blocks start at 0, 4096 and 8192, and the last holds 1808.
    data.values.resize(static_cast<std::size_t>(std::min(data.slotCount, kReloadSlots)) * stride);
    for (std::int64_t first = 0; first < data.slotCount; first += kReloadSlots) {
        const std::int64_t count = std::min(kReloadSlots, data.slotCount - first);
        const std::span<float> block(data.values.data(), static_cast<std::size_t>(count) * stride);
        if (!readDaySlots(file, columns, first, block, &data.head.errorText)) {
            m_files.status().error(data.head.errorText);
            return false;
        }
        for (std::size_t j = 0; j < targets.size(); ++j) {
            const Column& c = targets[j];
            // Negative once the block starts past the end of a shorter buffer, which skips the
            // column: 3000 slots at first 4096 give -1096.
            const std::int64_t end = std::min(count, c.slots - first);
            for (std::int64_t s = 0; s < end; ++s) {
                const float v = block[static_cast<std::size_t>(s) * stride + j];
                c.trend->setValue(static_cast<std::size_t>(first + s), v == formats::kNoValueMarker ? kNoEntry : v);
            }
        }
    }
    // Reached only after every block was read, so a failed reload changes neither this count nor
    // the reload counter.
    table.archivedCount.store(static_cast<std::int16_t>(columns), std::memory_order_relaxed);
    ++m_files.status().reloads;
    return true;
}

} // namespace archive
