#include "archive/day_reader.h"

#include "archive/conversions.h"
#include "archive/slices.h"
#include "core/channel_table.h"
#include "platform/clock.h"

#include <algorithm>
#include <optional>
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
    FetchedDay day;
    const ReadResult result = fetch(request, day);
    fill(request, day, lines);
    return result;
}

ReadResult DayReader::fetch(const DayRequest& request, FetchedDay& day) const
{
    const platform::LocalDateTime today = m_clock.now();
    if (request.date.day == today.day && request.date.month == today.month)
        return day.result = ReadResult::FromTrends;

    formats::DayFileOpen open = formats::openDayFile((m_dir / fileNameFor(request)).string(), formats::DayFile::Mode::Read);
    if (!open.ok())
        return day.result = open.error == formats::DayFileError::NotFound ? ReadResult::NoFile : ReadResult::NotOpenable;
    const std::int64_t n = formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod);
    if (!readDayValues(open.file, n, day.file))
        return day.result = day.file.head.error == formats::DayFileError::TooShort ? ReadResult::TooShort : ReadResult::NotOpenable;
    return day.result = day.file.slotCount < n ? ReadResult::TooShort : ReadResult::FromFile;
}

void DayReader::fill(const DayRequest& request, const FetchedDay& day, DayLines& lines) const
{
    if (day.result == ReadResult::Busy)
        return;
    // Whatever the outcome, the lines show the chosen day only: a slot the
    // read does not fill holds no value, never what an earlier read left.
    const std::size_t n = static_cast<std::size_t>(formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod));
    const bool fromFile =
        day.result == ReadResult::FromFile || (day.result == ReadResult::TooShort && day.file.head.ok());
    // A line with a column gets the file's slots written over it: only the
    // slots after the file's end need the no-value entry.
    std::array<int, kPageLines> column;
    column.fill(-1);
    if (fromFile)
        column = lineColumns(m_table, request.channels, day.file.columns());
    const std::size_t written = fromFile ? std::min(static_cast<std::size_t>(day.file.slotCount), n) : 0;
    for (int k = 0; k < kPageLines; ++k) {
        if (request.channels[static_cast<std::size_t>(k)] < 0)
            continue;
        std::vector<double>& line = lines.values[static_cast<std::size_t>(k)];
        line.resize(n);
        const std::size_t from = column[static_cast<std::size_t>(k)] >= 0 ? written : 0;
        std::fill(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), kNoValueEntry);
    }
    if (day.result == ReadResult::FromTrends)
        fillFromTrends(request, lines);
    else if (fromFile)
        fillFromFile(request, day.file, lines);
}

void DayReader::fillFromTrends(const DayRequest& request, DayLines& lines) const
{
    // Slots after the present one still hold the day before (the buffers are
    // not cleared at midnight) or the copy of the present value made ahead.
    const std::size_t present = static_cast<std::size_t>(m_clock.now().secondsOfDay() / (request.tPeriod < 1 ? 1 : request.tPeriod));
    for (int k = 0; k < kPageLines; ++k) {
        const int channel = request.channels[static_cast<std::size_t>(k)];
        if (channel < 0 || channel >= core::kChannelSlots)
            continue;
        const core::ChannelRecord& r = m_table.at(channel);
        std::vector<double>& line = lines.values[static_cast<std::size_t>(k)];
        const std::size_t filled = std::min({line.size(), r.trend.size(), present + 1});
        for (std::size_t s = 0; s < filled; ++s)
            line[s] = core::trendValue(r, s);
    }
}

std::array<int, kPageLines> lineColumns(const core::ChannelTable& table, const std::array<int, kPageLines>& channels,
    int fileColumns)
{
    std::array<int, kPageLines> column;
    column.fill(-1);
    int archived = 0;
    for (int i = 0; i <= table.lastIndex(); ++i) {
        if (table.at(i).archived == 0)
            continue;
        for (int k = 0; k < kPageLines; ++k)
            if (channels[static_cast<std::size_t>(k)] == i && archived < fileColumns)
                column[static_cast<std::size_t>(k)] = archived;
        ++archived;
    }
    return column;
}

void DayReader::fillFromFile(const DayRequest& request, const DayValues& data, DayLines& lines) const
{
    const std::size_t n = static_cast<std::size_t>(formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod));

    // The stride is the file's own column count.
    const std::array<int, kPageLines> column = lineColumns(m_table, request.channels, data.columns());

    const std::size_t stride = static_cast<std::size_t>(data.columns());
    const std::size_t slots = std::min(static_cast<std::size_t>(data.slotCount), n);
    std::array<std::optional<StoredValueConversion>, kPageLines> convert;
    std::size_t linesRead = 0;
    for (int k = 0; k < kPageLines; ++k) {
        const int j = column[static_cast<std::size_t>(k)];
        if (j < 0)
            continue;
        ++linesRead;
        const formats::ArchiveDescriptor& d = data.head.descriptors[static_cast<std::size_t>(j)];
        LineLimits& limits = lines.limits[static_cast<std::size_t>(k)];
        if (request.kind == PageKind::Analog) {
            limits = {d.scaleLow, d.alarmLow, d.alarmHigh, d.scaleHigh, d.decimals};
            convert[static_cast<std::size_t>(k)].emplace(limits.scaleLow, limits.scaleHigh);
        }
    }

    // In slot blocks small enough to stay in the cache while every line takes
    // its values from them.
    forSlices(slots, linesRead, [&](std::size_t begin, std::size_t end) {
        for (std::size_t first = begin; first < end; first += kConversionBlock) {
            const std::size_t count = std::min(kConversionBlock, end - first);
            for (int k = 0; k < kPageLines; ++k) {
                const int j = column[static_cast<std::size_t>(k)];
                if (j < 0)
                    continue;
                const float* in = data.values.data() + first * stride + static_cast<std::size_t>(j);
                double* out = lines.values[static_cast<std::size_t>(k)].data() + first;
                if (const auto& c = convert[static_cast<std::size_t>(k)]) {
                    c->entries(in, stride, count, out);
                } else {
                    for (std::size_t s = 0; s < count; ++s)
                        out[s] = discreteLineEntry(in[s * stride]);
                }
            }
        }
    });
}

PageLines::PageLines(const std::array<int, kPageLines>& channels, int tPeriod)
{
    const std::size_t n = static_cast<std::size_t>(core::kSecondsPerDay / (tPeriod < 1 ? 1 : tPeriod));
    for (int k = 0; k < kPageLines; ++k)
        if (channels[static_cast<std::size_t>(k)] >= 0)
            m_lines.values[static_cast<std::size_t>(k)].assign(n, kNoValueEntry);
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
    const ReadResult result = reader.fetch(request, m_fetched);
    {
        std::lock_guard lock(m_mutex);
        reader.fill(request, m_fetched, m_lines);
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
