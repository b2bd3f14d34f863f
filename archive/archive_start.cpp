#include "archive/archive_start.h"

#include "archive/conversions.h"
#include "archive/slices.h"
#include "core/channel_table.h"
#include "platform/clock.h"

#include "formats/day_file.h"

#include <algorithm>
#include <limits>

namespace archive {

namespace {
constexpr double kNoEntry = std::numeric_limits<double>::quiet_NaN();
}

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
    DayValues data;
    if (!readDayValues(file, n, data)) {
        m_files.status().error(data.head.errorText);
        return false;
    }
    const int columns = data.columns();
    table.archivedCount.store(static_cast<std::int16_t>(columns), std::memory_order_relaxed);

    struct Column {
        core::TrendBuffer* trend;
        std::size_t slots;
    };
    std::vector<Column> targets;
    for (int i = 0; i <= table.lastIndex() && static_cast<int>(targets.size()) < columns; ++i) {
        core::ChannelRecord& r = table.at(i);
        if (r.archived != 0)
            targets.push_back({&r.trend, std::min(static_cast<std::size_t>(data.slotCount), r.trend.size())});
    }

    // The buffers hold the stored floats themselves; an unwritten slot holds
    // no value. In slot blocks small enough to stay in the cache while every
    // column takes its values from them.
    const std::size_t stride = static_cast<std::size_t>(columns);
    forSlices(static_cast<std::size_t>(data.slotCount), targets.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t first = begin; first < end; first += kConversionBlock) {
            for (std::size_t j = 0; j < targets.size(); ++j) {
                const Column& c = targets[j];
                if (first >= c.slots)
                    continue;
                const std::size_t n = std::min({kConversionBlock, c.slots - first, end - first});
                const float* in = data.values.data() + first * stride + j;
                for (std::size_t s = 0; s < n; ++s) {
                    const float v = in[s * stride];
                    c.trend->setValue(first + s, v == formats::kNoValueMarker ? kNoEntry : v);
                }
            }
        }
    });
    ++m_files.status().reloads;
    return true;
}

} // namespace archive
