/*
 * Builds the data the archive page tests run on: a table of demo channels, trend buffers filled up
 * to a given time, and real day files on disk. loadDemoTable comes first, because the other
 * functions take the channels and the sampling period from the loaded table. Trends are filled
 * from demoValue, a fixed function of channel and second, so a test can work out any value again;
 * a day file gets its values from the caller's function instead.
 */
#include "archive_pages/archive_page_fixture.h"

#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace archive::fixture {

void loadDemoTable(core::ChannelTable& table, int tPeriod, int moreAnalog)
{
    auto analog = [](const char* code, const char* unit, double low, double high, double aLow, double aHigh, int dec) {
        core::ChannelDescription d;
        d.code = code;
        d.name = code;
        d.unit = unit;
        d.scaleLow = low;
        d.scaleHigh = high;
        d.alarmLow = aLow;
        d.alarmHigh = aHigh;
        d.measured = 1;
        d.archived = 1;
        d.decimals = static_cast<std::int8_t>(dec);
        d.kind = 'a';
        return d;
    };
    auto discrete = [](const char* code) {
        core::ChannelDescription d;
        d.code = code;
        d.name = code;
        d.scaleLow = 0;
        d.scaleHigh = 1;
        // The limits lie outside the two states 0 and 1, so neither state can raise an alarm.
        d.alarmLow = -1;
        d.alarmHigh = 2;
        d.measured = 1;
        d.archived = 1;
        d.kind = 'd';
        return d;
    };
    // The position in this list is the channel number tests use, for instance 0 for TE101 and 5
    // for HS201, so new entries belong at the end. LE104 has its scale reversed on purpose of
    // coverage: low is 100 and high is 0.
    std::vector<core::ChannelDescription> channels = {analog("TE101", "°C", 0, 200, 20, 150, 1),
        analog("PE102", "МПа", 0, 10, 1, 8, 2), analog("FE103", "м3/ч", 0, 400, 40, 360, 0),
        analog("LE104", "%", 100, 0, 10, 90, 1), analog("TE105", "°C", -50, 50, -40, 40, 1), discrete("HS201"),
        discrete("HS202"), discrete("ZS203")};
    static const char* const kMoreCodes[] = {"TE301", "TE302", "TE303", "TE304", "TE305", "TE306", "TE307", "TE308", "TE309"};
    // Adds at most the nine codes listed, and none for zero or less. They go after the first eight
    // channels, whose numbers therefore stay the same.
    for (int i = 0; i < std::min<int>(moreAnalog, static_cast<int>(std::size(kMoreCodes))); ++i)
        channels.push_back(analog(kMoreCodes[i], "°C", 0, 300, 30, 270, 1));
    table.load(channels, tPeriod);
}

float demoValue(const core::ChannelTable& table, int channel, int second)
{
    const core::ChannelRecord& r = table.at(channel);
    const double t = second / 86400.0 * 2 * M_PI;
    if (r.isDiscrete()) {
        // Runs of uneven length, a few minutes to an hour or so.
        const double x = std::sin(second / (47.0 + 23 * channel)) + 0.6 * std::sin(second / (900.0 + 400 * channel));
        return x > 0.2 ? 1.0f : 0.0f;
    }
    const double mid = (r.scaleLow + r.scaleHigh) / 2;
    // fabs keeps the swing positive for a reversed scale. The weights 0.7 and 0.3 add up to 1, so
    // values stay within 42 % of the span around the middle: 16 … 184 for a range of 0 … 200.
    const double amp = std::fabs(r.scaleHigh - r.scaleLow) * 0.42;
    const double v = mid + amp * (0.7 * std::sin(t * (channel + 1) + channel) + 0.3 * std::sin(t * 9 + channel * 2));
    return static_cast<float>(v);
}

void fillTrends(core::ChannelTable& table, int secondsOfDay)
{
    const int period = table.tPeriod();
    for (int i = 0; i <= table.lastIndex(); ++i) {
        core::ChannelRecord& r = table.at(i);
        // Slot s stands for second s * period, and the slot at secondsOfDay itself is included:
        // 36000 with a period of 1 fills 36001 slots. Later slots are left untouched, and the
        // buffer's size ends the loop if the time lies beyond it.
        for (std::size_t s = 0; s < r.trend.size() && static_cast<int>(s) * period <= secondsOfDay; ++s)
            r.trend.setValue(s, demoValue(table, i, static_cast<int>(s) * period));
    }
}

void writeDayFile(const core::ChannelTable& table, const std::filesystem::path& dir, const std::string& name,
                  const std::function<float(int channel, int second)>& value)
{
    std::vector<formats::ArchiveDescriptor> descriptors;
    // Only archived channels get a column. This list maps a column back to its channel number,
    // which is what the value callback receives.
    const std::vector<int> columns = table.archivedChannels();
    for (int i : columns) {
        const core::ChannelRecord& r = table.at(i);
        formats::ArchiveDescriptor d;
        d.scaleLow = r.scaleLow;
        d.scaleHigh = r.scaleHigh;
        d.techLow = r.techLow;
        d.techHigh = r.techHigh;
        d.alarmLow = r.alarmLow;
        d.alarmHigh = r.alarmHigh;
        d.decimals = r.decimals;
        descriptors.push_back(d);
    }
    const std::string path = (dir / name).string();
    // The time stamp passed here is the same for every file, whatever day the name stands for.
    const formats::DayFileCreate made = formats::createDayFile(path, {2026, 3, 4, 5, 0, 0, 0, 0}, descriptors,
                                                               table.tPeriod());
    if (!made.ok())
        throw std::runtime_error(made.errorText);
    const std::int64_t slots = formats::slotsPerFile(table.tPeriod());
    const int c = static_cast<int>(columns.size());
    std::vector<float> values(static_cast<std::size_t>(slots) * static_cast<std::size_t>(c));
    // Values lie slot by slot with all columns of a slot together: with 8 columns, slot 2 of
    // column 3 is at 2 * 8 + 3 = 19.
    for (std::int64_t s = 0; s < slots; ++s)
        for (int j = 0; j < c; ++j)
            values[static_cast<std::size_t>(s * c + j)] =
                value(columns[static_cast<std::size_t>(j)], static_cast<int>(s * table.tPeriod()));
    std::vector<std::uint8_t> bytes(values.size() * 4);
    formats::encodeFloats(values, bytes.data());
    formats::DayFileOpen open = formats::openDayFile(path, formats::DayFile::Mode::Write);
    std::string error;
    // The || keeps writeAt from running on a file that failed to open, and the message thrown
    // comes from whichever step failed. The whole value area goes out in one write, starting at an
    // offset that depends on the number of columns.
    if (!open.ok() || !open.file.writeAt(formats::valueAreaOffset(c), bytes, &error))
        throw std::runtime_error(open.ok() ? error : open.errorText);
}

} // namespace archive::fixture
