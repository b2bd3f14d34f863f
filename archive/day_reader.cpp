#include "archive/day_reader.h"

#include "archive/conversions.h"
#include "core/channel_table.h"
#include "platform/clock.h"

#include <algorithm>
#include <system_error>

namespace archive {

DayReader::DayReader(const core::ChannelTable& table, const platform::Clock& clock, std::filesystem::path dir)
    : m_table(table)
    , m_clock(clock)
    , m_dir(std::move(dir))
{
}

std::string DayReader::fileNameFor(const DayRequest& request) const
{
    const CivilDate& d = request.date;
    if (d.year != m_clock.now().year) {
        const std::string yearName = yearFileName(d.day, d.month, d.year);
        std::error_code ec;
        if (std::filesystem::exists(m_dir / yearName, ec))
            return yearName;
    }
    return formats::dayFileName(d.day, d.month);
}

ReadResult DayReader::read(const DayRequest& request, DayLines& lines) const
{
    const platform::LocalDateTime today = m_clock.now();
    if (request.date.day != today.day || request.date.month != today.month)
        return readFile(request, lines);

    for (int k = 0; k < kPageLines; ++k) {
        const int channel = request.channels[static_cast<std::size_t>(k)];
        if (channel < 0 || channel >= core::kChannelSlots)
            continue;
        const core::TrendBuffer& trend = m_table.at(channel).trend;
        std::vector<double>& line = lines.values[static_cast<std::size_t>(k)];
        line.resize(trend.size());
        for (std::size_t s = 0; s < trend.size(); ++s)
            line[s] = trend.get(s);
    }
    return ReadResult::FromTrends;
}

ReadResult DayReader::readFile(const DayRequest& request, DayLines& lines) const
{
    formats::DayFileOpen open = formats::openDayFile((m_dir / fileNameFor(request)).string(), formats::DayFile::Mode::Read);
    if (!open.ok())
        return open.error == formats::DayFileError::NotFound ? ReadResult::NoFile : ReadResult::NotOpenable;

    const std::int64_t n = formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod);
    const formats::DayFileData data = formats::readDayFile(open.file, n);
    open.file.close();
    if (!data.ok())
        return data.error == formats::DayFileError::TooShort ? ReadResult::TooShort : ReadResult::NotOpenable;

    // Columns are counted among the archived channels of the current table;
    // the stride is the file's own column count.
    std::array<int, kPageLines> column;
    column.fill(-1);
    int archived = 0;
    for (int i = 0; i <= m_table.lastIndex(); ++i) {
        if (m_table.at(i).archived == 0)
            continue;
        for (int k = 0; k < kPageLines; ++k)
            if (request.channels[static_cast<std::size_t>(k)] == i && archived < data.columns())
                column[static_cast<std::size_t>(k)] = archived;
        ++archived;
    }

    for (int k = 0; k < kPageLines; ++k) {
        const int j = column[static_cast<std::size_t>(k)];
        if (j < 0)
            continue;
        const formats::ArchiveDescriptor& d = data.descriptors[static_cast<std::size_t>(j)];
        LineLimits& limits = lines.limits[static_cast<std::size_t>(k)];
        if (request.kind == PageKind::Analog)
            limits = {d.scaleLow, d.alarmLow, d.alarmHigh, d.scaleHigh, d.decimals};
        std::vector<double>& line = lines.values[static_cast<std::size_t>(k)];
        if (line.size() < static_cast<std::size_t>(n))
            line.resize(static_cast<std::size_t>(n), 0.0);
        const std::int64_t slots = std::min<std::int64_t>(data.slots, n);
        if (request.kind == PageKind::Analog) {
            const StoredValueConversion convert(limits.scaleLow, limits.scaleHigh, limits.decimals);
            for (std::int64_t s = 0; s < slots; ++s)
                line[static_cast<std::size_t>(s)] = convert.analogLineEntry(data.value(s, j));
        } else {
            for (std::int64_t s = 0; s < slots; ++s)
                line[static_cast<std::size_t>(s)] = discreteLineEntry(data.value(s, j));
        }
    }
    return data.slots < n ? ReadResult::TooShort : ReadResult::FromFile;
}

PageLines::PageLines(const std::array<int, kPageLines>& channels, int tPeriod)
{
    const std::size_t n = static_cast<std::size_t>(core::kSecondsPerDay / (tPeriod < 1 ? 1 : tPeriod));
    for (int k = 0; k < kPageLines; ++k)
        if (channels[static_cast<std::size_t>(k)] >= 0)
            m_lines.values[static_cast<std::size_t>(k)].assign(n, 0.0);
}

DayLines PageLines::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool PageLines::tryBeginRead()
{
    return !m_reading.exchange(true);
}

ReadResult PageLines::readClaimed(const DayReader& reader, const DayRequest& request)
{
    DayLines lines = snapshot();
    const ReadResult result = reader.read(request, lines);
    {
        std::lock_guard lock(m_mutex);
        m_lines = std::move(lines);
    }
    m_reading.store(false);
    return result;
}

ReadResult PageLines::readWith(const DayReader& reader, const DayRequest& request)
{
    if (!tryBeginRead())
        return ReadResult::Busy;
    return readClaimed(reader, request);
}

std::jthread startDayRead(std::shared_ptr<PageLines> lines, DayReader reader, DayRequest request,
    std::function<void(ReadResult)> done)
{
    if (!lines->tryBeginRead())
        return {};
    return std::jthread([lines = std::move(lines), reader = std::move(reader), request, done = std::move(done)] {
        const ReadResult result = lines->readClaimed(reader, request);
        if (done)
            done(result);
    });
}

} // namespace archive
