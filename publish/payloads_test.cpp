// Payloads read back by an independent JSON parser, journal lines as the
// publisher reads them, the settings and the state file.
#include "core/channel_table.h"
#include "formats/day_file.h"
#include "platform/memory_settings.h"
#include "publish/forward_store.h"
#include "publish/payloads.h"
#include "publish/publisher_config.h"
#include "testing/scratch_dir.h"
#include "testing/zone_guard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace publish;
using nlohmann::json;

namespace {

// Fills the bounds, units and texts with fixed data, so that code, archived flag and kind are what
// varies. The name is Cyrillic and has to come through the payload as UTF-8.
core::ChannelDescription channel(const std::string& code, int archived, char kind = 'a')
{
    core::ChannelDescription d;
    d.code = code;
    d.name = "Давление " + code;
    d.unit = "кПа";
    d.scaleLow = 0;
    d.scaleHigh = 1000;
    d.techLow = 100;
    d.techHigh = 900;
    d.alarmLow = 50;
    d.alarmHigh = 950.5;
    d.measured = 1;
    d.archived = archived;
    d.decimals = 2;
    d.kind = kind;
    return d;
}

using testing_support::ZoneGuard;

// utc is in seconds and becomes the milliseconds of ZonedDateTime. Nothing checks that it agrees
// with the local fields, so a caller works out both: 20:34:41 on 18 December 2026 at +03:00 is
// 17:34:41 UTC, 1797615281.
platform::ZonedDateTime zoned(int y, int mo, int d, int h, int mi, int s, std::int64_t utc)
{
    platform::LocalDateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return {t, utc * 1000};
}

} // namespace

TEST(Payloads, MetaListsEveryChannelWithItsDescription)
{
    core::ChannelTable table;
    // The quote in the second code breaks the JSON unless it is escaped. That channel is also not
    // archived, and meta must list it all the same.
    table.load({channel("P1", 1), channel("D\"2", 0, 'd')}, 1);
    const json meta = json::parse(metaPayload(table, "st1", 30, 10800, std::string("Europe/Moscow")));
    EXPECT_EQ(meta["station"], "st1");
    EXPECT_EQ(meta["period"], 30);
    EXPECT_EQ(meta["utcOffset"], "+03:00");
    EXPECT_EQ(meta["zone"], "Europe/Moscow");
    // A zone not known is left out; an offset west of Greenwich is negative.
    const json west = json::parse(metaPayload(table, "st1", 30, -12600, std::nullopt));
    // -12600 s is 3 h 30 min. The sign stands once in front, and both the hours and the minutes
    // come from the magnitude.
    EXPECT_EQ(west["utcOffset"], "-03:30");
    EXPECT_FALSE(west.contains("zone"));
    // A name for people goes beside the id only when the station has one.
    EXPECT_FALSE(meta.contains("name"));
    EXPECT_EQ(json::parse(metaPayload(table, "st1", 30, 0, std::nullopt, "Котельная \"Север\""))["name"],
        "Котельная \"Север\"");
    ASSERT_EQ(meta["channels"].size(), 2u);
    const json& p1 = meta["channels"][0];
    EXPECT_EQ(p1["index"], 0);
    EXPECT_EQ(p1["code"], "P1");
    EXPECT_EQ(p1["name"], "Давление P1");
    EXPECT_EQ(p1["unit"], "кПа");
    EXPECT_EQ(p1["scaleLow"], 0.0);
    EXPECT_EQ(p1["scaleHigh"], 1000.0);
    EXPECT_EQ(p1["techLow"], 100.0);
    EXPECT_EQ(p1["techHigh"], 900.0);
    EXPECT_EQ(p1["alarmLow"], 50.0);
    EXPECT_EQ(p1["alarmHigh"], 950.5);
    EXPECT_EQ(p1["kind"], "analog");
    EXPECT_EQ(p1["decimals"], 2);
    // The int of the description must arrive as a JSON boolean: the parser does not count 1 and
    // true as equal.
    EXPECT_EQ(p1["archived"], true);
    EXPECT_EQ(meta["channels"][1]["code"], "D\"2");
    EXPECT_EQ(meta["channels"][1]["kind"], "discrete");
    EXPECT_EQ(meta["channels"][1]["archived"], false);
}

TEST(Payloads, ValuesAreTheFloatsOfTheSlotAndTheMarkerIsNull)
{
    // The first member is the channel's index in the table, while values runs parallel to columns
    // by position. The second value therefore belongs to index 3, not 1.
    const std::vector<ArchivedColumn> columns{{0, "P1"}, {3, "T2"}, {4, "F"}};
    const std::vector<float> values{23.456f, formats::kNoValueMarker, -0.1f};
    // Slot 1201 at a period of 30 s lies 36030 s into the day, which is 10:00:30. The instant is
    // passed in beside it and must go out unchanged.
    const json v = json::parse(valuesPayload(columns, {2026, 3, 5}, 1201, 30, values, 1772694030));
    EXPECT_EQ(v["time"], "2026-03-05T10:00:30");
    EXPECT_EQ(v["utc"], 1772694030);
    EXPECT_EQ(v["slot"], 1201);
    ASSERT_EQ(v["values"].size(), 3u);
    EXPECT_EQ(v["values"][0]["index"], 0);
    EXPECT_EQ(v["values"][0]["code"], "P1");
    // Neither 23.456 nor 0.1 is exact in binary, so the text has to carry enough digits for the
    // parse to give back the very same float.
    EXPECT_EQ(v["values"][0]["value"].get<float>(), 23.456f);
    EXPECT_EQ(v["values"][1]["index"], 3);
    EXPECT_TRUE(v["values"][1]["value"].is_null());
    EXPECT_EQ(v["values"][2]["value"].get<float>(), -0.1f);
}

TEST(Payloads, JournalLinesAreReadBackIntoTheirParts)
{
    // The stamps hold local time without an offset, so the expected instants fit this zone:
    // 07:08:09 in Moscow is 04:08:09 UTC, 1772683689.
    ZoneGuard zone("Europe/Moscow");
    // An empty time marks a line without a stamp, which then has no utc either. A set device marks
    // a link event, and the loop below then expects codes as well.
    struct Case {
        std::string line, time, code, kind;
        std::optional<double> limit;
        std::optional<std::int64_t> utc;          // date(1) of the stamp in Moscow
        std::vector<std::string> codes;           // link events only
        std::optional<int> device;
    };
    // A line without a channel has one semicolon after the stamp; one with a channel has two, with
    // a "*" between them on a return to normal. An exception reply counts as link_lost, and its
    // device is 3, not the exception number 2. A remark in brackets leaves an ack an ack, and a
    // line without a stamp is "other".
    const std::vector<Case> cases{
        {"05.03.2026 - 07:08:09;;T1 >100.000000 ", "2026-03-05T07:08:09", "T1", "high", 100.0, 1772683689, {}, {}},
        {"05.03.2026 - 07:08:10;;T1 <-2.500000 ", "2026-03-05T07:08:10", "T1", "low", -2.5, 1772683690, {}, {}},
        {"05.03.2026 - 07:08:11;*;T1 в норме", "2026-03-05T07:08:11", "T1", "normal", std::nullopt, 1772683691, {}, {}},
        {"05.03.2026 - 07:08:12; пуск системы", "2026-03-05T07:08:12", "", "start", std::nullopt, 1772683692, {}, {}},
        {"05.03.2026 - 07:08:13;;T1 квитирование", "2026-03-05T07:08:13", "T1", "ack", std::nullopt, 1772683693, {}, {}},
        {"05.03.2026 - 07:08:13; квитирование", "2026-03-05T07:08:13", "", "ack", std::nullopt, 1772683693, {}, {}},
        {"05.03.2026 - 07:08:13; квитирование (центр: Иванов И.И.)", "2026-03-05T07:08:13", "", "ack", std::nullopt,
            1772683693, {}, {}},
        {"05.03.2026 - 07:08:14;;P1,P2 нет связи с устройством 3", "2026-03-05T07:08:14", "P1,P2", "link_lost",
            std::nullopt, 1772683694, {"P1", "P2"}, 3},
        {"05.03.2026 - 07:08:15;;P1,P2 связь с устройством 3 восстановлена", "2026-03-05T07:08:15", "P1,P2",
            "link_restored", std::nullopt, 1772683695, {"P1", "P2"}, 3},
        {"05.03.2026 - 07:08:16;;W1 нет связи с устройством 247", "2026-03-05T07:08:16", "W1", "link_lost",
            std::nullopt, 1772683696, {"W1"}, 247},
        {"05.03.2026 - 07:08:16;;C3,C4 устройство 3 отвечает исключением 2: недопустимый адрес данных",
            "2026-03-05T07:08:16", "C3,C4", "link_lost", std::nullopt, 1772683696, {"C3", "C4"}, 3},
        {"05.03.2026 - 07:08:17; опрос остановлен оператором", "2026-03-05T07:08:17", "", "stop", std::nullopt,
            1772683697, {}, {}},
        {"Журнал Started: alarm.LOG", "", "", "other", std::nullopt, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const JournalEntry e = parseJournalLine(c.line);
        EXPECT_EQ(e.time, c.time);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.limit, c.limit);
        EXPECT_EQ(e.utc, c.utc);
        const json a = json::parse(alarmPayload(e));
        EXPECT_EQ(a["text"], c.line);
        EXPECT_EQ(a["kind"], c.kind);
        if (c.time.empty()) {
            EXPECT_TRUE(a["time"].is_null());
            EXPECT_TRUE(a["utc"].is_null());
        } else {
            EXPECT_EQ(a["utc"], *c.utc);
        }
        if (!c.limit) {
            EXPECT_TRUE(a["limit"].is_null());
        } else {
            EXPECT_EQ(a["limit"], *c.limit);
        }
        // The comma-joined code stays for the consumers that read it.
        if (c.device) {
            EXPECT_EQ(a["code"], c.code);
            EXPECT_EQ(a["codes"].get<std::vector<std::string>>(), c.codes);
            EXPECT_EQ(a["device"], *c.device);
        } else {
            // Unlike time, utc and limit, which are null when unknown, these two are left out
            // altogether for a line that is not a link event.
            EXPECT_FALSE(a.contains("codes"));
            EXPECT_FALSE(a.contains("device"));
        }
    }
}

// The offset in force when a line was written decides which reading of the
// repeated autumn hour it is; read back from the file it is the later one.
TEST(Payloads, TheRepeatedAutumnHourTakesTheOffsetItWasWrittenWith)
{
    // Berlin's clocks go back from 03:00 to 02:00 on this date, so 02:30 comes twice: at +02:00 it
    // is 00:30 UTC, 1792888200, and at +01:00 it is 01:30 UTC, 3600 s later, 1792891800.
    ZoneGuard zone("Europe/Berlin");
    const std::string line = "25.10.2026 - 02:30:00;;T1 >100.000000 ";
    EXPECT_EQ(parseJournalLine(line, 7200).utc, 1792888200);
    EXPECT_EQ(parseJournalLine(line, 3600).utc, 1792891800);
    EXPECT_EQ(parseJournalLine(line).utc, 1792891800);
    // Slot 9000 of 25 October at a 1 s period is 02:30:00.
    EXPECT_EQ(slotUtc({2026, 10, 25}, 9000, 1, 7200), 1792888200);
    EXPECT_EQ(slotUtc({2026, 10, 25}, 9000, 1, 3600), 1792891800);
    EXPECT_EQ(slotUtc({2026, 10, 25}, 9000, 1, std::nullopt), 1792891800);
    // One second before the repeated hour there is a single reading, so a missing offset must not
    // mean winter time here: 01:59:59 at +02:00 is 23:59:59 UTC of the day before.
    EXPECT_EQ(slotUtc({2026, 10, 25}, 7199, 1, std::nullopt), 1792886399); // 01:59:59 CEST
}

TEST(Payloads, AlarmStateListsTheActiveAlarmsWithBothTimes)
{
    // The second code holds a single backslash, which JSON needs doubled. That alarm is
    // acknowledged, hence the totals 2 and 1 passed beside the list below.
    const std::vector<ActiveAlarm> alarms{
        {"P101", "high", 550, zoned(2026, 12, 18, 20, 34, 41, 1797615281), false},
        {"T\\2", "low", -2.5, zoned(2026, 12, 18, 19, 0, 0, 1797609600), true},
    };
    const json s = json::parse(alarmStatePayload(zoned(2026, 12, 18, 20, 35, 0, 1797615300), 2, 1, alarms));
    EXPECT_EQ(s["time"], "2026-12-18T20:35:00");
    EXPECT_EQ(s["utc"], 1797615300);
    EXPECT_EQ(s["active"], 2);
    EXPECT_EQ(s["unacknowledged"], 1);
    ASSERT_EQ(s["alarms"].size(), 2u);
    EXPECT_EQ(s["alarms"][0], json::parse(R"({"code":"P101","kind":"high","limit":550,"since":"2026-12-18T20:34:41",)"
                                          R"("sinceUtc":1797615281,"acknowledged":false})"));
    EXPECT_EQ(s["alarms"][1]["code"], "T\\2");
    EXPECT_EQ(s["alarms"][1]["limit"], -2.5);
    EXPECT_EQ(s["alarms"][1]["acknowledged"], true);

    // With nothing active the list must still be there as an empty array, so that a reader can
    // loop over it without a test for null.
    const json cleared = json::parse(alarmStatePayload(zoned(2026, 12, 18, 21, 0, 0, 1797616800), 0, 0, {}));
    EXPECT_EQ(cleared["active"], 0);
    EXPECT_EQ(cleared["unacknowledged"], 0);
    EXPECT_TRUE(cleared["alarms"].is_array());
    EXPECT_TRUE(cleared["alarms"].empty());
}

TEST(Payloads, LiveCarriesEveryChannelArchivedOrNot)
{
    core::ChannelTable table;
    // P1 alone is archived. The other two would be missing if the payload followed the day file's
    // columns instead of the table.
    table.load({channel("P1", 1), channel("Q5", 0), channel("D3", 0, 'd')}, 1);
    table.at(0).value = 412.5;
    table.at(1).value = -0.25;
    table.at(2).value = core::kNoValue;
    const json live = json::parse(livePayload(zoned(2026, 12, 18, 20, 34, 36, 1797615276), table));
    EXPECT_EQ(live["time"], "2026-12-18T20:34:36");
    EXPECT_EQ(live["utc"], 1797615276);
    ASSERT_EQ(live["values"].size(), 3u);
    EXPECT_EQ(live["values"][0], json::parse(R"({"index":0,"code":"P1","value":412.5})"));
    EXPECT_EQ(live["values"][1]["code"], "Q5");
    EXPECT_EQ(live["values"][1]["value"], -0.25);
    EXPECT_EQ(live["values"][2]["index"], 2);
    EXPECT_TRUE(live["values"][2]["value"].is_null());
}

TEST(PublisherConfig, DefaultsAndRefusedSettings)
{
    platform::MemorySettings s;
    EXPECT_FALSE(readPublisherConfig(s).config.enabled());
    s.writeString("MqttHost", "127.0.0.1");
    // r is a copy of this moment. Later writes to s show up through new reads, so r can still be
    // asked for the default of live after them.
    ConfigRead r = readPublisherConfig(s);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.config.port, 1883);
    EXPECT_EQ(r.config.qos, 1);
    EXPECT_FALSE(r.config.station.empty()); // the host name
    EXPECT_FALSE(r.config.tls);
    EXPECT_FALSE(r.config.acceptCommands);
    s.writeInt("MqttAcceptCommands", 1);
    EXPECT_TRUE(readPublisherConfig(s).config.acceptCommands);
    EXPECT_TRUE(r.config.live);
    s.writeInt("MqttLive", 0);
    EXPECT_FALSE(readPublisherConfig(s).config.live);

    // 65536 is the first number past the port range and 3 the first past the QoS levels. The
    // password file is refused because MqttUser is not set; its path is not opened by this check.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"MqttPort", "0"}, {"MqttPort", "65536"}, {"MqttQos", "3"}, {"MqttStation", "a/b"}, {"MqttStation", "a#"},
        {"MqttPasswordFile", "/x"}, {"MqttAcceptCommands", "2"}, {"MqttAcceptCommands", "-1"}};
    for (const auto& [name, value] : bad) {
        // New settings in each round keep one bad value from hiding another. The host is needed,
        // since without it readPublisherConfig returns before its checks.
        platform::MemorySettings b;
        b.writeString("MqttHost", "127.0.0.1");
        b.writeString(name, value);
        EXPECT_FALSE(readPublisherConfig(b).error.empty()) << name << "=" << value;
    }
}

TEST(PublisherConfig, PasswordIsTheFirstLineAndNeverInAnError)
{
    testing_support::ScratchDir dir;
    const auto file = dir.path() / "pw";
    std::ofstream(file) << "s3cret-Пароль\r\nsecond line\n";
    std::string error;
    Password password;
    ASSERT_TRUE(readPasswordFile(file.string(), password, error));
    EXPECT_EQ(password.view(), "s3cret-Пароль");
    // c_str() runs to the first zero byte, so this would show the line end and the second line if
    // they were still in the buffer.
    EXPECT_STREQ(password.c_str(), "s3cret-Пароль");
    EXPECT_FALSE(readPasswordFile((dir.path() / "missing").string(), password, error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // The file has a byte in it, yet its first line is empty, and that is enough to refuse it.
    std::ofstream(file, std::ios::trunc) << "\n";
    EXPECT_FALSE(readPasswordFile(file.string(), password, error));
}

TEST(ForwardStore, StateSurvivesAndADamagedFileIsEmpty)
{
    testing_support::ScratchDir dir;
    const auto file = dir.path() / "mqtt.state";
    const SlotKey latest = slotKey({2027, 1, 4}, 0);
    EXPECT_EQ(loadForwardState(file, 30, latest).state, ForwardState{});
    // A missing and a damaged file both give the empty state; the kind is what tells them apart.
    EXPECT_EQ(loadForwardState(file, 30, latest).kind, StateRead::Kind::Missing);
    const ForwardState state{slotKey({2026, 12, 31}, 2880), 123456};
    ASSERT_EQ(saveForwardState(file, state), 0);
    EXPECT_EQ(loadForwardState(file, 30, latest).state, state);
    EXPECT_EQ(keyDate(*state.values).year, 2026);
    EXPECT_EQ(keySlot(*state.values), 2880);
    // After the last slot of a day comes the first of the next, and back.
    EXPECT_EQ(nextKey(slotKey({2026, 12, 31}, 2880), 30), slotKey({2027, 1, 1}, 0));
    EXPECT_EQ(nextKey(slotKey({2026, 12, 31}, 17), 30), slotKey({2026, 12, 31}, 18));
    EXPECT_EQ(previousKey(slotKey({2027, 1, 1}, 0), 30), slotKey({2026, 12, 31}, 2880));
    EXPECT_EQ(previousKey(slotKey({2026, 12, 31}, 18), 30), slotKey({2026, 12, 31}, 17));

    std::ofstream(file, std::ios::trunc) << "values 2026-13-01 5\njournal x\n";
    EXPECT_EQ(loadForwardState(file, 30, latest).state, ForwardState{});
    EXPECT_EQ(loadForwardState(file, 30, latest).kind, StateRead::Kind::Damaged);
}

TEST(ForwardStore, JournalLinesBetweenOffsetsInTheirOwnText)
{
    testing_support::ScratchDir dir;
    const auto file = dir.path() / "alarm.LOG";
    // "в норме" in code page 1251.
    std::ofstream(file, std::ios::binary) << "one\r\n05.03.2026 - 07:08:11;*;T1 \xE2 \xED\xEE\xF0\xEC\xE5\r\npart";
    // "one" with its line end takes 5 bytes, so offset 5 is where the second line begins. The 100
    // lies past the 45 bytes of the file, which must do no harm.
    const auto lines = readJournalLines(file, 5, 100, 1 << 16);
    ASSERT_EQ(lines.size(), 1u); // the unfinished line is not taken
    EXPECT_EQ(lines[0].text, "05.03.2026 - 07:08:11;*;T1 в норме");
    // end counts bytes of the file, not of the converted text: 34 in code page 1251 and 2 of line
    // end. The next read can begin there, at 41; the UTF-8 text alone has 40 bytes.
    EXPECT_EQ(lines[0].end, 5u + 36u);
}
