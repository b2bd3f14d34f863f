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

namespace {

// Puts the no-value entry into every slot from `written` on of the lines with
// a column, and into every slot of the lines with a channel but no column.
void noValuesFrom(const DayRequest& request, std::array<int, kPageLines> column, std::size_t written, DayLines& lines)
{
    for (int k = 0; k < kPageLines; ++k) {
        if (request.channels[static_cast<std::size_t>(k)] < 0)
            continue;
        std::vector<double>& line = lines.values[static_cast<std::size_t>(k)];
        const std::size_t from = column[static_cast<std::size_t>(k)] >= 0 ? std::min(written, line.size()) : 0;
        std::fill(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), kNoValueEntry);
    }
}

constexpr std::array<int, kPageLines> kNoColumns{-1, -1, -1, -1, -1, -1, -1, -1};

// The bytes of whole slots a slice reads at a time: small enough to stay in
// the cache until they are converted.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

} // namespace

ReadResult DayReader::read(const DayRequest& request, DayLines& lines) const
{
    FetchedDay scratch;
    return read(request, scratch, lines);
}

ReadResult DayReader::read(const DayRequest& request, FetchedDay& scratch, DayLines& lines) const
{
    // Whatever the outcome, the lines show the chosen day only: a slot the
    // read does not fill holds no value, never what an earlier read left.
    const std::size_t n = static_cast<std::size_t>(formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod));
    for (int k = 0; k < kPageLines; ++k)
        if (request.channels[static_cast<std::size_t>(k)] >= 0)
            lines.values[static_cast<std::size_t>(k)].resize(n);

    const platform::LocalDateTime today = m_clock.now();
    if (request.date.day == today.day && request.date.month == today.month) {
        noValuesFrom(request, kNoColumns, 0, lines);
        fillFromTrends(request, lines);
        return ReadResult::FromTrends;
    }
    // A file that could not be read leaves its header in error, and the lines
    // unwritten.
    const ReadResult result = readFile(request, scratch.file, lines);
    if (!scratch.file.head.ok())
        noValuesFrom(request, kNoColumns, 0, lines);
    return result;
}

ReadResult DayReader::readFile(const DayRequest& request, DayValues& data, DayLines& lines) const
{
    const formats::DayFileOpen open =
        formats::openDayFile((m_dir / fileNameFor(request)).string(), formats::DayFile::Mode::Read);
    if (!open.ok()) {
        data.head = {};
        data.head.error = open.error;
        return open.error == formats::DayFileError::NotFound ? ReadResult::NoFile : ReadResult::NotOpenable;
    }
    const std::int64_t n = formats::periodsPerDay(request.tPeriod < 1 ? 1 : request.tPeriod);
    if (!readDayHead(open.file, n, data))
        return data.head.error == formats::DayFileError::TooShort ? ReadResult::TooShort : ReadResult::NotOpenable;

    // The stride is the file's own column count.
    const std::array<int, kPageLines> column = lineColumns(m_table, request.channels, data.columns());
    const std::size_t stride = static_cast<std::size_t>(data.columns());
    const std::size_t slots = static_cast<std::size_t>(data.slotCount);
    std::array<LineLimits, kPageLines> limits = lines.limits;
    std::array<std::optional<StoredValueConversion>, kPageLines> convert;
    std::size_t linesRead = 0;
    for (int k = 0; k < kPageLines; ++k) {
        const int j = column[static_cast<std::size_t>(k)];
        if (j < 0)
            continue;
        ++linesRead;
        const formats::ArchiveDescriptor& d = data.head.descriptors[static_cast<std::size_t>(j)];
        if (request.kind == PageKind::Analog) {
            LineLimits& lim = limits[static_cast<std::size_t>(k)];
            lim = {d.scaleLow, d.alarmLow, d.alarmHigh, d.scaleHigh, d.decimals};
            convert[static_cast<std::size_t>(k)].emplace(lim.scaleLow, lim.scaleHigh);
        }
    }

    // Each slice reads its slots a chunk at a time into a buffer of its own
    // and converts them while they are in the cache, in blocks small enough
    // to stay there while every line takes its values from them.
    const std::size_t chunkSlots = std::max<std::size_t>(kReadChunkBytes / (4 * stride), kConversionBlock);
    std::mutex failure;
    bool failed = false;
    forSlices(slots, stride + linesRead, [&](std::size_t begin, std::size_t end) {
        std::vector<float> chunk(std::min(chunkSlots, end - begin) * stride);
        std::string error;
        for (std::size_t at = begin; at < end; at += chunkSlots) {
            const std::size_t inChunk = std::min(chunkSlots, end - at);
            if (!readDaySlots(open.file, data.columns(), static_cast<std::int64_t>(at),
                    std::span<float>(chunk.data(), inChunk * stride), &error)) {
                std::lock_guard lock(failure);
                if (!failed)
                    data.head.errorText = error;
                failed = true;
                return;
            }
            for (std::size_t first = 0; first < inChunk; first += kConversionBlock) {
                const std::size_t count = std::min(kConversionBlock, inChunk - first);
                for (int k = 0; k < kPageLines; ++k) {
                    const int j = column[static_cast<std::size_t>(k)];
                    if (j < 0)
                        continue;
                    const float* in = chunk.data() + first * stride + static_cast<std::size_t>(j);
                    double* out = lines.values[static_cast<std::size_t>(k)].data() + at + first;
                    if (const auto& c = convert[static_cast<std::size_t>(k)]) {
                        c->entries(in, stride, count, out);
                    } else {
                        for (std::size_t s = 0; s < count; ++s)
                            out[s] = discreteLineEntry(in[s * stride]);
                    }
                }
            }
        }
    });
    if (failed) {
        data.head.error = formats::DayFileError::ReadFailed;
        data.slotCount = 0;
        return ReadResult::NotOpenable;
    }
    lines.limits = limits;
    noValuesFrom(request, column, slots, lines);
    return data.slotCount < n ? ReadResult::TooShort : ReadResult::FromFile;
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

PageLines::PageLines(const std::array<int, kPageLines>& channels, int tPeriod)
{
    auto lines = std::make_unique<DayLines>();
    const std::size_t n = static_cast<std::size_t>(core::kSecondsPerDay / (tPeriod < 1 ? 1 : tPeriod));
    for (int k = 0; k < kPageLines; ++k)
        if (channels[static_cast<std::size_t>(k)] >= 0)
            lines->values[static_cast<std::size_t>(k)].assign(n, kNoValueEntry);
    m_current = share(std::move(lines));
}

std::shared_ptr<DayLines> PageLines::share(std::unique_ptr<DayLines> lines) const
{
    return std::shared_ptr<DayLines>(lines.release(), [spares = m_spares](DayLines* p) {
        std::lock_guard lock(spares->mutex);
        spares->free.emplace_back(p);
    });
}

std::unique_ptr<DayLines> PageLines::takeSpare()
{
    std::lock_guard lock(m_spares->mutex);
    if (m_spares->free.empty())
        return std::make_unique<DayLines>();
    std::unique_ptr<DayLines> lines = std::move(m_spares->free.back());
    m_spares->free.pop_back();
    return lines;
}

DayLines PageLines::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return *m_current;
}

std::shared_ptr<const DayLines> PageLines::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

bool PageLines::tryBeginRead()
{
    return !m_reading.exchange(true);
}

ReadResult PageLines::readClaimed(const DayReader& reader, const DayRequest& request)
{
    // Only this read replaces m_current, so it reads it without the lock. A
    // spare holds some earlier day: the read writes every entry of the lines
    // with a channel, and the limits a file has no column for stay as shown.
    std::unique_ptr<DayLines> next = takeSpare();
    next->limits = m_current->limits;
    const ReadResult result = reader.read(request, m_fetched, *next);
    std::shared_ptr<DayLines> shown = share(std::move(next));
    {
        std::lock_guard lock(m_mutex);
        m_current.swap(shown);
    }
    // The lines shown until now go back to the spares once nobody holds them.
    shown.reset();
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
