// Station messages read back: the good ones as the station's own writers
// make them, and beside each a table of payloads that are refused.
#include "central/station_messages.h"

#include "core/channel_table.h"
#include "formats/day_file.h"
#include "publish/payloads.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace central;

namespace {

// One channel with fixed limits and texts, so that tests can expect values such as 130.5 without
// passing them in. The name and unit hold non-ASCII letters, which must survive the way through
// JSON. Kind 'd' is expected back as discrete, the default 'a' as analog.
core::ChannelDescription channel(const std::string& code, int archived, char kind = 'a')
{
    core::ChannelDescription d;
    d.code = code;
    d.name = "Температура " + code;
    d.unit = "°C";
    d.scaleLow = 0;
    d.scaleHigh = 150;
    d.techLow = 10;
    d.techHigh = 120;
    d.alarmLow = 5;
    d.alarmHigh = 130.5;
    d.measured = 1;
    d.archived = archived;
    d.decimals = 1;
    d.kind = kind;
    return d;
}

// Pairs a local time with a moment given in seconds, which is scaled by 1000 for the second
// member. Nothing here checks that the two agree: the caller must pass a matching utc, or decode
// refuses the payload made from it.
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

// 2027-01-04T12:00:05 at +03:00.
constexpr std::int64_t kNoonUtc = 1799053205;

// One payload and the text its refusal must contain. The reason must not be empty, since an empty
// string is found in any error.
struct Bad {
    const char* payload;
    const char* reason; // a part of the error text
};

// Decodes each payload as the given leaf and expects no message and the stated reason. Checking
// the reason matters: without it, a case could pass because of some other mistake in its payload.
// Payloads are C strings and end at their first NUL, so a case with a NUL inside needs a
// string_view instead, as in the test of the state words.
void expectRefused(const char* leaf, const std::vector<Bad>& cases)
{
    for (const Bad& c : cases) {
        // Adds the payload to any failure below, which would otherwise show only the shared line
        // of this loop.
        SCOPED_TRACE(c.payload);
        const Decoded d = decode(leaf, c.payload);
        // EXPECT and not ASSERT, so that one failing case does not hide those after it.
        EXPECT_FALSE(d.message.has_value());
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    }
}

} // namespace

// The refused topics cover the rules one by one: no leaf, an empty leaf, an empty id, a wildcard
// as id, an empty level inside the leaf, and another first level. "stations/k1/values" shows that
// the root is compared together with its slash.
TEST(SplitTopic, TakesOneStationLevelAndTheRestAsLeaf)
{
    struct Case {
        const char* topic;
        // Nothing here means that the topic must be refused.
        std::optional<std::pair<std::string, std::string>> parts;
    };
    const std::vector<Case> cases = {
        {"station/k1/values", std::pair{"k1", "values"}},
        {"station/k-1.2/alarm_state", std::pair{"k-1.2", "alarm_state"}},
        {"station/k1/cmd/ack/17", std::pair{"k1", "cmd/ack/17"}},
        {"station/k1", std::nullopt},
        {"station/k1/", std::nullopt},
        {"station//values", std::nullopt},
        {"station/+/values", std::nullopt},
        {"station/k1/cmd//x", std::nullopt},
        {"stations/k1/values", std::nullopt},
        {"other/k1/values", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const auto p = splitTopic(c.topic);
        // Has to stop the test on a mismatch: the checks below read c.parts whenever p holds a
        // value.
        ASSERT_EQ(p.has_value(), c.parts.has_value());
        if (p) {
            EXPECT_EQ(p->station, c.parts->first);
            EXPECT_EQ(p->leaf, c.parts->second);
        }
    }
}

TEST(Decode, StateIsOneOfThreeWordsExactly)
{
    for (const char* s : {"online", "offline", "stopped"}) {
        const Decoded d = decode("state", s);
        // ASSERT, because the next line dereferences the message.
        ASSERT_TRUE(d.message) << s;
        EXPECT_EQ(std::get<StateMessage>(*d.message).state, s);
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL in "online\0"; as a C string it would end before it and be
    // accepted as "online". The quoted word is valid JSON but still refused, as this leaf carries
    // bare text.
    for (const std::string_view s : {"Online"sv, "online\n"sv, "online\0"sv, ""sv, "\"online\""sv}) {
        const Decoded d = decode("state", s);
        EXPECT_FALSE(d.message) << s;
        EXPECT_FALSE(d.error.empty());
    }
}

TEST(Decode, CommandsAndNewLeavesAreIgnoredNotRefused)
{
    for (const char* leaf : {"cmd/ack", "cmd/ack/resp", "firmware"}) {
        // The payload is deliberately not JSON. The empty error shows that an unknown leaf is
        // dropped before anything is parsed; otherwise each station command would be reported as a
        // broken message.
        const Decoded d = decode(leaf, "not json at all");
        EXPECT_FALSE(d.message) << leaf;
        EXPECT_TRUE(d.error.empty()) << leaf;
    }
}

TEST(Decode, MetaAsTheStationWritesIt)
{
    core::ChannelTable table;
    // The channel in the middle is the one not archived, so the list of archived codes has to skip
    // it and still keep the order of the other two.
    table.load({channel("TE1", 1), channel("D2", 0, 'd'), channel("P3", 1)}, 1);
    // −12600 s is three and a half hours west of UTC. It tests the sign and the minutes of the
    // offset together, which a whole hour to the east would not.
    const std::string payload = publish::metaPayload(table, "k1", 30, -12600, std::string("America/St_Johns"));
    const Decoded d = decode("meta", payload);
    ASSERT_TRUE(d.message) << d.error;
    const auto& m = std::get<MetaMessage>(*d.message);
    EXPECT_EQ(m.period, 30);
    EXPECT_EQ(m.utcOffset, -12600);
    EXPECT_EQ(m.zone, "America/St_Johns");
    // The station's writer was given no display name, and a missing one is read as empty, not as
    // an error.
    EXPECT_EQ(m.name, "");
    // The kept payload must equal the input byte for byte.
    EXPECT_EQ(m.payload, payload);
    ASSERT_EQ(m.channels.size(), 3u);
    EXPECT_EQ(m.channels[1].code, "D2");
    EXPECT_TRUE(m.channels[1].discrete);
    EXPECT_FALSE(m.channels[1].archived);
    EXPECT_EQ(m.channels[0].name, "Температура TE1");
    EXPECT_EQ(m.channels[0].unit, "°C");
    EXPECT_DOUBLE_EQ(m.channels[0].alarmHigh, 130.5);
    // Only the archived codes, in channel order: these are the columns that a slot's values are
    // expected under.
    EXPECT_EQ(m.archivedCodes(), (std::vector<std::string>{"TE1", "P3"}));

    // Without a zone, with a display name, and east of UTC.
    const Decoded named = decode("meta",
        R"({"station":"k1","period":1,"utcOffset":"+03:00","name":"Котельная 1","channels":[]})");
    // An empty channel list is accepted, which keeps this payload down to the fields under test.
    ASSERT_TRUE(named.message) << named.error;
    EXPECT_EQ(std::get<MetaMessage>(*named.message).name, "Котельная 1");
    EXPECT_EQ(std::get<MetaMessage>(*named.message).utcOffset, 10800);
    // Without the key the zone is nothing, which is not the same as an empty string.
    EXPECT_FALSE(std::get<MetaMessage>(*named.message).zone);
}

TEST(Decode, MetaRefused)
{
    // Each object below departs from an acceptable one in a single point, so the reason can be
    // pinned to a field. The limits are tested just outside: a period of 0 and of 86401 against
    // the range 1 to 86400. The last payload is valid JSON with an array as its root, which is
    // refused before any field is looked up.
    expectRefused("meta", {
        {R"({"station":"k1","period":0,"utcOffset":"+03:00","channels":[]})", "\"period\" out of range"},
        {R"({"station":"k1","period":86401,"utcOffset":"+03:00","channels":[]})", "\"period\" out of range"},
        {R"({"station":"k1","period":1.5,"utcOffset":"+03:00","channels":[]})", "\"period\" is not an integer"},
        {R"({"station":"k1","period":1,"utcOffset":"+3:00","channels":[]})", "\"utcOffset\""},
        {R"({"station":"k1","period":1,"utcOffset":"+15:00","channels":[]})", "\"utcOffset\""},
        {R"({"station":"k1","period":1,"utcOffset":"03:00","channels":[]})", "\"utcOffset\""},
        {R"({"station":"k1","period":1,"channels":[]})", "missing \"utcOffset\""},
        {R"({"station":"k1","period":1,"utcOffset":"+03:00","channels":{}})", "\"channels\" is not an array"},
        {R"({"station":"k1","period":1,"utcOffset":"+03:00","zone":5,"channels":[]})", "\"zone\" is not a string"},
        {R"({"period":1,"utcOffset":"+03:00","channels":[]})", "missing \"station\""},
        {R"({"station":"k1","period":1,"utcOffset":"+03:00","channels":[{"index":0,"code":"A","name":"","unit":"",
            "scaleLow":0,"scaleHigh":1,"techLow":0,"techHigh":1,"alarmLow":0,"alarmHigh":1,"kind":"pulse",
            "decimals":0,"archived":true}]})", "unrecognized \"kind\""},
        {R"({"station":"k1","period":1,"utcOffset":"+03:00","channels":[{"index":0,"code":"A","name":"","unit":"",
            "scaleLow":0,"scaleHigh":1,"techLow":0,"techHigh":1,"alarmLow":0,"alarmHigh":1,"kind":"analog",
            "decimals":0,"archived":1}]})", "\"archived\" is not true or false"},
        {R"({"station":"k1","period":1,"utcOffset":"+03:00","channels":[{"index":0,"code":"","name":"","unit":"",
            "scaleLow":0,"scaleHigh":1,"techLow":0,"techHigh":1,"alarmLow":0,"alarmHigh":1,"kind":"analog",
            "decimals":0,"archived":true}]})", "empty \"code\""},
        {R"([1,2])", "the payload is not an object"},
    });
}

TEST(Decode, ValuesAsTheStationWritesThem)
{
    const std::vector<publish::ArchivedColumn> columns = {{0, "TE1"}, {3, "P1"}, {4, "Q"}};
    // The marker in the middle stands for a missing value and must come back as nothing, without
    // moving its neighbours. 12.5 and −0.25 are exact in binary, so they can be compared with
    // plain equality after the trip through text.
    const std::vector<float> values = {12.5f, formats::kNoValueMarker, -0.25f};
    // With a period of 1 s the slot number is the second of the day: 43205 = 12 × 3600 + 5, which
    // is 12:00:05 and agrees with kNoonUtc at +03:00.
    const std::string payload = publish::valuesPayload(columns, {2027, 1, 4}, 43205, 1, values, kNoonUtc);
    const Decoded d = decode("values", payload);
    ASSERT_TRUE(d.message) << d.error;
    const auto& v = std::get<ValuesMessage>(*d.message);
    EXPECT_EQ(v.day, (Day{2027, 1, 4}));
    EXPECT_EQ(v.slot, 43205);
    EXPECT_EQ(v.utc, kNoonUtc);
    EXPECT_EQ(v.codes, (std::vector<std::string>{"TE1", "P1", "Q"}));
    // Guards the indexing below.
    ASSERT_EQ(v.values.size(), 3u);
    EXPECT_EQ(v.values[0], 12.5f);
    EXPECT_FALSE(v.values[1]);
    EXPECT_EQ(v.values[2], -0.25f);

    // Every slot of a few periods as the station writes it, the first and the
    // last of the day among them.
    for (const int period : {1, 2, 5, 30, 3600}) {
        for (const std::int64_t slot : {std::int64_t{0}, std::int64_t{1}, std::int64_t{86400 / period / 2},
                 std::int64_t{86400 / period - 1}, std::int64_t{86400 / period}}) {
            SCOPED_TRACE(std::to_string(period) + " s, slot " + std::to_string(slot));
            // The moment is worked out for +03:00, so it lies 10800 s from the local time and
            // passes the offset check.
            const std::int64_t utc = publish::slotUtc({2027, 1, 4}, slot, period, 10800);
            const Decoded s = decode("values", publish::valuesPayload(columns, {2027, 1, 4}, slot, period, values, utc));
            ASSERT_TRUE(s.message) << s.error;
            EXPECT_EQ(std::get<ValuesMessage>(*s.message).slot, slot);
        }
    }

    // The day's last slot, at 24:00: its time is clamped to 23:59:59 and its
    // day is still the day it closes.
    const std::int64_t midnight = publish::slotUtc({2027, 1, 4}, 2880, 30, 10800);
    // 2880 × 30 = 86400. The clamped time is second 86399, which 2880 does not divide, so the
    // payload is accepted only through the rule for the day's last second.
    const Decoded last =
        decode("values", publish::valuesPayload(columns, {2027, 1, 4}, 2880, 30, values, midnight));
    ASSERT_TRUE(last.message) << last.error;
    EXPECT_EQ(std::get<ValuesMessage>(*last.message).day, (Day{2027, 1, 4}));
    EXPECT_EQ(std::get<ValuesMessage>(*last.message).slot, 2880);
}

// The payloads vary one that would be accepted: 12:00:05 with its true utc and slot 1, which fits
// a period of 43205 s. What is refused is therefore the one thing changed in each.
TEST(Decode, ValuesRefused)
{
    // Two of the times show the arithmetic. At 00:00:05 slot 10 fails because even a period of 1 s
    // would put it at 00:00:10. The utc 1799226005 lies 162000 s from the local time, beyond the
    // 54000 s that an offset may explain.
    expectRefused("values", {
        // Bytes past the document: a second one, a NUL and what a C string would hide.
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[]}{})", "invalid JSON"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[]})" "\x01", "invalid JSON"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[)", "invalid JSON"},
        {R"({"time":"2027-01-04T12:00:05","utc":1e400,"slot":1,"values":[]})", "a number out of range"},
        {"{\"time\":\"2027-01-04T12:00:05\",\"utc\":1799053205,\"slot\":1,\"values\":[],\"x\":\"\xff\"}",
            "invalid JSON"},
        {R"({"time":"2027-02-29T12:00:05","utc":1799053205,"slot":1,"values":[]})", "unrecognized \"time\""},
        {R"({"time":"2027-01-04T24:00:00","utc":1799053205,"slot":1,"values":[]})", "unrecognized \"time\""},
        {R"({"time":"2027-01-04 12:00:05","utc":1799053205,"slot":1,"values":[]})", "unrecognized \"time\""},
        {R"({"time":"2027-01-04T12:00:05Z","utc":1799053205,"slot":1,"values":[]})", "unrecognized \"time\""},
        {R"({"time":"2027-13-04T12:00:05","utc":1799053205,"slot":1,"values":[]})", "unrecognized \"time\""},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":-1,"values":[]})", "\"slot\" out of range"},
        // 43205 s after midnight is no whole number of periods of slot 7, nor
        // is any time but midnight slot 0's.
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":7,"values":[]})",
            "\"slot\" 7 is not at \"time\" 12:00:05 for any period"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":0,"values":[]})", "is not at \"time\""},
        {R"({"time":"2027-01-04T00:00:05","utc":1799010005,"slot":10,"values":[]})", "is not at \"time\""},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":86401,"values":[]})", "\"slot\" out of range"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":"5","values":[]})", "\"slot\" is not an integer"},
        {R"({"time":"2027-01-04T12:00:05","utc":17990532050,"slot":1,"values":[]})", "\"utc\" out of range"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205.5,"slot":1,"values":[]})", "\"utc\" is not an integer"},
        // A utc two days off the local time is not the same moment.
        {R"({"time":"2027-01-04T12:00:05","utc":1799226005,"slot":1,"values":[]})", "not the same moment"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[{"index":0,"code":"A","value":"1"}]})",
            "\"value\" is neither a number nor null"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[{"index":0,"code":"A","value":1e300}]})",
            "out of range"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[{"index":0,"code":"A"}]})",
            "missing \"value\""},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[{"index":0,"code":"A","value":1},
            {"index":1,"code":"A","value":2}]})", "given twice"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"slot":1,"values":[5]})", "a value is not an object"},
        {R"({"utc":1799053205,"slot":1,"values":[]})", "missing \"time\""},
    });
}

TEST(Decode, AlarmsAsTheStationWritesThem)
{
    struct Case {
        std::string line;
        std::optional<std::string> code;
        std::string kind;
        std::optional<double> limit;
        // Whether the line begins with a date and time; "time" and "utc" must then both be there,
        // and otherwise both be null.
        bool stamped;
    };
    // Four shapes of journal line: a limit passed, with its number; a link event that names two
    // channels; a stop without a channel; and a line with no time at all. "P1,P2" is expected back
    // as one code string and is not split.
    const std::vector<Case> cases = {
        {"04.01.2027 - 12:00:05;;TE1 >90.000000 ", "TE1", "high", 90.0, true},
        {"04.01.2027 - 12:00:06;;P1,P2 связь с устройством 3 восстановлена", "P1,P2", "link_restored", std::nullopt, true},
        {"04.01.2027 - 12:00:07; опрос остановлен оператором", std::nullopt, "stop", std::nullopt, true},
        {"Журнал Started: alarm.LOG", std::nullopt, "other", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line goes through the station's own parser and writer first, so a change on either
        // side that breaks the agreement shows up here. 10800 is the offset used to find the utc
        // of a dated line.
        const std::string payload = publish::alarmPayload(publish::parseJournalLine(c.line, 10800));
        const Decoded d = decode("alarms", payload);
        ASSERT_TRUE(d.message) << d.error;
        const auto& a = std::get<AlarmMessage>(*d.message);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.limit, c.limit);
        // The text is the complete line with its date and any trailing space, not just the part
        // after the code.
        EXPECT_EQ(a.text, c.line);
        EXPECT_EQ(a.time.has_value(), c.stamped);
        EXPECT_EQ(a.utc.has_value(), c.stamped);
        EXPECT_EQ(a.payload, payload);
    }
    // The first payload with all other fields null shows that null is fine where a key is optional
    // in value; the later ones drop "text" or "time" altogether, and that is refused. A utc of 5
    // is an integer but lies before 2000.
    expectRefused("alarms", {
        {R"({"time":null,"utc":null,"code":null,"kind":"loud","limit":null,"text":""})", "unrecognized \"kind\""},
        {R"({"time":null,"utc":null,"code":null,"kind":"other","limit":"90","text":""})", "\"limit\""},
        {R"({"time":"2027-01-32T00:00:00","utc":null,"code":null,"kind":"other","limit":null,"text":""})",
            "unrecognized \"time\""},
        {R"({"time":null,"utc":null,"code":null,"kind":"other","limit":null})", "missing \"text\""},
        {R"({"utc":null,"code":null,"kind":"other","limit":null,"text":""})", "missing \"time\""},
        {R"({"time":null,"utc":5,"code":null,"kind":"other","limit":null,"text":""})", "\"utc\" out of range"},
    });
}

TEST(Decode, AlarmStateAsTheStationWritesIt)
{
    const platform::ZonedDateTime now = zoned(2027, 1, 4, 12, 0, 5, kNoonUtc);
    // The moments follow from noon: 11:00:00 is 3605 s before 12:00:05, and 23:00:00 on the day
    // before is 13 hours and 5 s, or 46805 s. The second alarm thus began on another local day
    // than the message.
    const std::vector<publish::ActiveAlarm> alarms = {
        {"TE1", "high", 90, zoned(2027, 1, 4, 11, 0, 0, kNoonUtc - 3605), false},
        {"P1", "low", 0.5, zoned(2027, 1, 3, 23, 0, 0, kNoonUtc - 46805), true},
    };
    // The counts 2 and 1 are passed separately from the list and come back as given; they agree
    // with the two alarms, of which one is acknowledged.
    const std::string payload = publish::alarmStatePayload(now, 2, 1, alarms);
    const Decoded d = decode("alarm_state", payload);
    ASSERT_TRUE(d.message) << d.error;
    const auto& s = std::get<AlarmStateMessage>(*d.message);
    EXPECT_EQ(s.utc, kNoonUtc);
    EXPECT_EQ(s.active, 2);
    EXPECT_EQ(s.unacknowledged, 1);
    // Both entries are indexed below, so a shorter list has to end the test here.
    ASSERT_EQ(s.alarms.size(), 2u);
    EXPECT_EQ(s.alarms[0].since, "2027-01-04T11:00:00");
    EXPECT_EQ(s.alarms[0].sinceUtc, kNoonUtc - 3605);
    EXPECT_FALSE(s.alarms[0].acknowledged);
    EXPECT_EQ(s.alarms[1].kind, "low");
    EXPECT_DOUBLE_EQ(s.alarms[1].limit, 0.5);
    EXPECT_TRUE(s.alarms[1].acknowledged);

    // "normal" is a kind the journal accepts, but not one for an active alarm. A "since" with only
    // a date is too short for the full pattern of date and time.
    expectRefused("alarm_state", {
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"active":-1,"unacknowledged":0,"alarms":[]})",
            "\"active\" out of range"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"active":1,"unacknowledged":0,"alarms":[{"code":"A",
            "kind":"normal","limit":1,"since":"2027-01-04T12:00:00","sinceUtc":1799053200,"acknowledged":false}]})",
            "unrecognized \"kind\""},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"active":1,"unacknowledged":0,"alarms":[{"code":"A",
            "kind":"high","limit":1,"since":"2027-01-04","sinceUtc":1799053200,"acknowledged":false}]})",
            "unrecognized \"since\""},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"active":1,"unacknowledged":0})", "missing \"alarms\""},
    });
}

TEST(Decode, LiveAsTheStationWritesIt)
{
    core::ChannelTable table;
    // Two of the three channels are not archived and still have to appear, since the live message
    // carries the whole table and not just the columns of a slot.
    table.load({channel("TE1", 1), channel("Q5", 0), channel("D3", 0, 'd')}, 1);
    table.at(0).value = 12.5;
    table.at(1).value = -0.25;
    // A channel without a reading must arrive as an entry with no value, not be left out, or the
    // count of three below would fail.
    table.at(2).value = core::kNoValue;
    const Decoded d = decode("live", publish::livePayload(zoned(2027, 1, 4, 12, 0, 5, kNoonUtc), table));
    ASSERT_TRUE(d.message) << d.error;
    const auto& l = std::get<LiveMessage>(*d.message);
    EXPECT_EQ(l.utc, kNoonUtc);
    ASSERT_EQ(l.values.size(), 3u);
    // The code is compared along with the value here, which shows that the two are paired
    // correctly.
    EXPECT_EQ(l.values[0], (std::pair<std::string, std::optional<double>>{"TE1", 12.5}));
    EXPECT_EQ(l.values[1].second, -0.25);
    EXPECT_FALSE(l.values[2].second);

    // true is a JSON boolean and is not taken for the number 1. A utc of −1 is an integer too, but
    // negative, so it takes the signed branch and then fails the lower bound.
    expectRefused("live", {
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205,"values":[{"index":0,"code":"A","value":true}]})",
            "\"value\" is neither a number nor null"},
        {R"({"time":"2027-01-04T12:00:05","utc":1799053205})", "missing \"values\""},
        {R"({"time":"2027-01-04T12:00:05","utc":-1,"values":[]})", "\"utc\" out of range"},
    });
}
