// The sample working directory parses as intended.
#include "formats/channel_base.h"
#include "formats/display_file.h"
#include "formats/text_file.h"

#include <gtest/gtest.h>

#include <set>

using namespace formats;

namespace {

std::string demoFile(const char* name)
{
    return std::string(STATION_DEMO_DIR) + "/" + name;
}

} // namespace

TEST(Demo, ChannelBaseIsAPlausiblePlant)
{
    const ChannelRows editor = readChannelRows(demoFile("chanel.bas"));
    ASSERT_TRUE(editor.ok()) << editor.error;
    const StationChannelBase station = readStationChannelBase(demoFile("chanel.bas"));
    ASSERT_TRUE(station.ok()) << station.error;
    const std::vector<StationChannel>& c = station.channels;
    ASSERT_GE(c.size(), 12u);
    ASSERT_LE(c.size(), 17u);
    EXPECT_EQ(editor.rows.size(), c.size());
    EXPECT_EQ(c[0].name, "Давление в коллекторе");
    EXPECT_EQ(c[0].unit, "кПа");

    int discrete = 0, setPoints = 0, inverted = 0, archived = 0;
    std::set<int> decimals;
    for (const StationChannel& ch : c) {
        discrete += ch.kind == 'd';
        setPoints += ch.measured == 0;
        inverted += ch.scaleLow > ch.scaleHigh;
        archived += ch.archived != 0;
        decimals.insert(ch.decimals);
        EXPECT_EQ(ch.alarmState, 0);
    }
    EXPECT_GE(discrete, 2);
    EXPECT_LE(discrete, 3);
    EXPECT_EQ(setPoints, 1);
    EXPECT_EQ(inverted, 1);
    EXPECT_GT(archived, 0);
    EXPECT_LT(archived, static_cast<int>(c.size()));
    EXPECT_EQ(decimals, (std::set<int>{0, 1, 2, 3}));

    // The plant behind it is read in every way the station reads: holding and
    // input registers on the serial line and units on TCP, in all three types.
    std::set<std::string> classes, types;
    for (const ChannelRow& r : editor.rows) {
        classes.insert(r.registerClass);
        types.insert(r.dataType);
    }
    EXPECT_EQ(classes, (std::set<std::string>{"свойство", "выход", "Lan"}));
    EXPECT_EQ(types, (std::set<std::string>{"WORD", "DWORD", "FLOAT"}));

    // The file is exactly what the editor writes: a save changes no byte.
    const EncodedFile saved = encodeChannelRows(editor.rows);
    ASSERT_TRUE(saved.ok());
    const FileBytes onDisk = readFileBytes(demoFile("chanel.bas"));
    EXPECT_EQ(saved.bytes, onDisk.bytes);
}

TEST(Demo, DisplayFileHasAScreenOfEveryKind)
{
    const std::size_t channels = readStationChannelBase(demoFile("chanel.bas")).channels.size();
    const DisplayLoad d = readDisplayFile(demoFile("display.dat"), kEditorScreenCapacity);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_TRUE(d.warnings.empty());
    for (int kind = 0; kind < kPageKinds; ++kind) {
        SCOPED_TRACE(kind);
        const CDisplayScreen* s = findScreen(d.screens, kind, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->slotCount, pageSlotCount(kind));
        EXPECT_FALSE(s->name.empty());
        // Screens of a kind are numbered 0, 1, 2, … in file order.
        const std::vector<std::size_t> ofKind = screensOfKind(d.screens, kind);
        for (std::size_t i = 0; i < ofKind.size(); ++i)
            EXPECT_EQ(d.screens[ofKind[i]].index(), static_cast<int>(i));
    }
    for (const CDisplayScreen& s : d.screens)
        for (const std::int32_t p : s.positions)
            EXPECT_TRUE(p == -1 || (p >= 0 && static_cast<std::size_t>(p) < channels));
    EXPECT_EQ(findScreen(d.screens, 4, 0)->name, "Все параметры");
    // CR LF line ends, as the display editor writes them.
    const EncodedDisplay saved = encodeDisplayFile(d.screens);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.bytes, readFileBytes(demoFile("display.dat")).bytes);
}
