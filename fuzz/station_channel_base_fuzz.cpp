// The station's reader of "chanel.bas" on any bytes: it keeps at most 17
// lines, and loading them into the channel table keeps the table's bounds.
#include "core/channel_table_load.h"
#include "formats/channel_base.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeInput("chanel.bas", data, size);
    const formats::StationChannelBase base = formats::readStationChannelBase(path);
    fuzz::check(base.channels.size() <= static_cast<std::size_t>(formats::kStationChannelLimit), "at most 17 channels");
    static core::ChannelTable table;
    const core::ChannelTableLoad load = core::loadChannelTable(table, 60, path);
    fuzz::check(table.count() <= formats::kStationChannelLimit, "the table holds at most 17 channels");
    fuzz::check(load.ok() == base.ok(), "the table loads what the reader reads");
    if (load.ok())
        fuzz::check(table.count() == static_cast<int>(base.channels.size()), "one table slot per channel read");
    return 0;
}
