// The archive on a hostile day file: the start thread's reload of today's file
// into the trend buffers and the reader of another day. A file that cannot
// serve its day is set aside, never reloaded; the reader's lines keep their
// length whatever the file holds.
#include "archive/archive_start.h"
#include "archive/day_reader.h"
#include "core/channel_table.h"
#include "formats/day_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake_clock.h"

#include <cmath>

namespace {

// A period of an hour keeps a whole day file small (24 slots and the last).
constexpr int kPeriod = 3600;

core::ChannelTable& table()
{
    static core::ChannelTable t;
    static const bool loaded = [] {
        core::ChannelDescription a;
        a.code = "T1";
        a.scaleLow = 0;
        a.scaleHigh = 100;
        a.measured = 1;
        a.archived = 1;
        a.decimals = 1;
        a.kind = 'a';
        core::ChannelDescription b = a;
        b.code = "L1";
        b.scaleLow = 50;
        b.scaleHigh = -50; // an inverted range
        b.kind = 'd';
        t.load({a, b}, kPeriod);
        return true;
    }();
    (void)loaded;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::clearWorkDir();
    core::ChannelTable& t = table();
    platform::FakeClock clock({2026, 5, 0, 10, 12, 0, 0, 0});
    archive::ArchiveStatus status;
    archive::DayFiles files(t, status, fuzz::workDir(), kPeriod);

    fuzz::writeInput("1005.arh", data, size);
    const archive::ArchiveStart::Result r = archive::ArchiveStart(files, clock).run();
    if (r == archive::ArchiveStart::Result::Reloaded)
        fuzz::check(size == formats::expectedDayFileSize(2, kPeriod), "only a whole file of this table is reloaded");
    fuzz::check(r != archive::ArchiveStart::Result::NotOpenable || status.reloadFailures.load() == 1,
        "a file not reloaded is counted");
    if (r == archive::ArchiveStart::Result::Created)
        fuzz::check(formats::readDayFile((fuzz::workDir() / "1005.arh").string(), 1 << 20).fileSize
                == formats::expectedDayFileSize(2, kPeriod),
            "a file set aside is made anew, whole");

    // Yesterday's file is read, not the trends.
    fuzz::writeInput("0905.arh", data, size);
    const archive::DayReader reader(t, clock, fuzz::workDir());
    archive::DayRequest request;
    request.channels = {0, 1, -1, -1, -1, -1, -1, -1};
    request.date = {2026, 5, 9};
    request.tPeriod = kPeriod;
    for (const archive::PageKind kind : {archive::PageKind::Analog, archive::PageKind::Discrete}) {
        request.kind = kind;
        archive::PageLines page(request.channels, kPeriod);
        page.readWith(reader, request);
        const archive::DayLines lines = page.snapshot();
        for (int j = 0; j < 2; ++j) {
            fuzz::check(lines.values[j].size() == static_cast<std::size_t>(86400 / kPeriod), "a line's length is the day's");
            if (kind == archive::PageKind::Discrete)
                for (const double v : lines.values[j])
                    fuzz::check(std::isnan(v) || v == 0 || v == 1, "a discrete line is on, off or no value");
        }
    }
    return 0;
}
