#include "core/channel_table_load.h"

namespace core {

ChannelDescription describeChannel(const formats::StationChannel& c)
{
    ChannelDescription d;
    d.code = c.code;
    d.name = c.name;
    d.unit = c.unit;
    d.scaleLow = c.scaleLow;
    d.scaleHigh = c.scaleHigh;
    d.techLow = c.techLow;
    d.techHigh = c.techHigh;
    d.alarmLow = c.alarmLow;
    d.alarmHigh = c.alarmHigh;
    d.measured = c.measured;
    d.alarmState = c.alarmState;
    d.archived = c.archived;
    d.deviceAddress = c.deviceAddress;
    d.registerAddress = c.registerAddress;
    d.decimals = c.decimals;
    d.kind = c.kind;
    return d;
}

ChannelTableLoad loadChannelTable(ChannelTable& table, int tPeriod, const std::string& path)
{
    const formats::StationChannelBase base = formats::readStationChannelBase(path);
    std::vector<ChannelDescription> channels;
    channels.reserve(base.channels.size());
    for (const formats::StationChannel& c : base.channels)
        channels.push_back(describeChannel(c));
    table.load(channels, tPeriod);
    return {table.count(), base.error};
}

} // namespace core
