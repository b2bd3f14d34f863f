/*
 * Works out what a day file's values lack: the date of slot 0 and a title for each column.
 * tableLayoutFor takes the date from dayOfFile, then reads the channel base and checks its
 * archived channels, in order, against the file's descriptors with sameChannel. A single mismatch
 * gives every column a numbered title, so the two kinds never mix. The date formatters stand
 * apart, for callers that print a day.
 */
#include "export/table_layout.h"

#include "formats/channel_base.h"

#include <cstdio>
#include <filesystem>

namespace arkivo {

namespace {

using namespace std::chrono;

// Reads exactly n digits, or gives -1 when the text is too short or holds anything else, a sign
// included. In "1712.arh" position 2 gives 12.
int digitsAt(const std::string& s, std::size_t at, std::size_t n)
{
    if (at + n > s.size())
        return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

sys_days dayOfFile(const std::string& dayFilePath, const formats::SystemTime& created)
{
    const year_month_day made{year{created.year}, month{created.month}, day{created.day}};
    const std::string name = std::filesystem::path(dayFilePath).filename().string();
    const int dd = digitsAt(name, 0, 2);
    const int mm = digitsAt(name, 2, 2);
    if (dd > 0 && mm > 0 && mm <= 12 && dd <= 31) {
        // Only the four characters after the dash count: "0503-2019-2.arh" gives 2019, while
        // "0503-2.arh" reads "2.ar", gets -1 and is dated like a name without a year.
        const int named = name.size() > 4 && name[4] == '-' ? digitsAt(name, 5, 4) : -1;
        if (named > 0) {
            const year_month_day d{year{named}, month{static_cast<unsigned>(mm)}, day{static_cast<unsigned>(dd)}};
            // A date that does not exist, such as 2902-2019, falls through to the creation date;
            // no other year is tried.
            if (d.ok())
                return sys_days{d};
        } else if (made.ok()) {
            year y = made.year();
            if (month{static_cast<unsigned>(mm)} < made.month()
                || (month{static_cast<unsigned>(mm)} == made.month() && day{static_cast<unsigned>(dd)} < made.day()))
                ++y;
            // 29 February: the next year that has it.
            for (int i = 0; i < 8; ++i, ++y) {
                // Leap years are at most eight years apart, so eight tries reach a 29 February;
                // "3102" fails them all and ends at the creation date.
                const year_month_day d{y, month{static_cast<unsigned>(mm)}, day{static_cast<unsigned>(dd)}};
                if (d.ok())
                    return sys_days{d};
            }
        }
    }
    if (made.ok())
        return sys_days{made};
    // Today by UTC, when neither the name nor the creation time gives a valid date.
    return floor<days>(system_clock::now());
}

// The numbers must be exactly equal. Code, name and unit take no part, so a channel renamed in the
// base still matches and brings its new title.
bool sameChannel(const formats::StationChannel& c, const formats::ArchiveDescriptor& d)
{
    return c.scaleLow == d.scaleLow && c.scaleHigh == d.scaleHigh
           && c.deviceAddress == d.deviceAddress && c.registerAddress == d.registerAddress
           && c.decimals == d.decimals;
}

} // namespace

std::string columnTitle(const std::string& code, const std::string& name, const std::string& unit)
{
    std::string t = code;
    if (!name.empty())
        t += (t.empty() ? "" : " ") + name;
    if (!unit.empty())
        t += (t.empty() ? "[" : " [") + unit + "]";
    return t;
}

std::string dateText(sys_days d)
{
    const year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2u.%.2u.%.4d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
    return buf;
}

std::string isoDateText(sys_days d)
{
    const year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4d-%.2u-%.2u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

TableLayout tableLayoutFor(const std::string& dayFilePath, const DaySource& source,
                           const std::string& channelBasePath)
{
    TableLayout layout;
    layout.day = dayOfFile(dayFilePath, source.created);

    const std::string basePath = channelBasePath.empty()
        ? (std::filesystem::path(dayFilePath).parent_path() / formats::kChannelBaseFileName).string()
        : channelBasePath;
    const formats::StationChannelBase base = formats::readStationChannelBase(basePath);
    // Points into base.channels, so base must stay alive and unchanged until the titles are made.
    std::vector<const formats::StationChannel*> archived;
    if (base.ok())
        for (const formats::StationChannel& c : base.channels)
            if (c.archived != 0)
                archived.push_back(&c);
    layout.fromBase = static_cast<int>(archived.size()) == source.columns;
    // The equal counts checked before keep archived[j] within bounds.
    for (int j = 0; layout.fromBase && j < source.columns; ++j)
        layout.fromBase = sameChannel(*archived[static_cast<std::size_t>(j)],
                                      source.descriptors[static_cast<std::size_t>(j)]);
    for (int j = 0; j < source.columns; ++j) {
        const formats::StationChannel* c = layout.fromBase ? archived[static_cast<std::size_t>(j)] : nullptr;
        layout.titles.push_back(c ? columnTitle(c->code, c->name, c->unit) : "канал " + std::to_string(j + 1));
    }
    return layout;
}

} // namespace arkivo
