// Payloads read back by an independent JSON parser, journal lines as the
// publisher reads them, the settings and the state file.
#include "core/channel_table.h"
#include "formats/day_file.h"
#include "platform/memory_settings.h"
#include "publish/forward_store.h"
#include "publish/payloads.h"
#include "publish/publisher_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace publish;
using nlohmann::json;

namespace {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/publish_test_XXXXXX";
        if (::mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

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

} // namespace

TEST(Payloads, MetaListsEveryChannelWithItsDescription)
{
    core::ChannelTable table;
    table.load({channel("P1", 1), channel("D\"2", 0, 'd')}, 1);
    const json meta = json::parse(metaPayload(table, "st1", 30));
    EXPECT_EQ(meta["station"], "st1");
    EXPECT_EQ(meta["period"], 30);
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
    EXPECT_EQ(p1["archived"], true);
    EXPECT_EQ(meta["channels"][1]["code"], "D\"2");
    EXPECT_EQ(meta["channels"][1]["kind"], "discrete");
    EXPECT_EQ(meta["channels"][1]["archived"], false);
}

TEST(Payloads, ValuesAreTheFloatsOfTheSlotAndTheMarkerIsNull)
{
    const std::vector<ArchivedColumn> columns{{0, "P1"}, {3, "T2"}, {4, "F"}};
    const std::vector<float> values{23.456f, formats::kNoValueMarker, -0.1f};
    const json v = json::parse(valuesPayload(columns, {2026, 3, 5}, 1201, 30, values));
    EXPECT_EQ(v["time"], "2026-03-05T10:00:30");
    EXPECT_EQ(v["slot"], 1201);
    ASSERT_EQ(v["values"].size(), 3u);
    EXPECT_EQ(v["values"][0]["index"], 0);
    EXPECT_EQ(v["values"][0]["code"], "P1");
    EXPECT_EQ(v["values"][0]["value"].get<float>(), 23.456f);
    EXPECT_EQ(v["values"][1]["index"], 3);
    EXPECT_TRUE(v["values"][1]["value"].is_null());
    EXPECT_EQ(v["values"][2]["value"].get<float>(), -0.1f);
}

TEST(Payloads, JournalLinesAreReadBackIntoTheirParts)
{
    struct Case {
        std::string line, time, code, kind;
        std::optional<double> limit;
    };
    const std::vector<Case> cases{
        {"05.03.2026 - 07:08:09;;T1 >100.000000 ", "2026-03-05T07:08:09", "T1", "high", 100.0},
        {"05.03.2026 - 07:08:10;;T1 <-2.500000 ", "2026-03-05T07:08:10", "T1", "low", -2.5},
        {"05.03.2026 - 07:08:11;*;T1 в норме", "2026-03-05T07:08:11", "T1", "normal", std::nullopt},
        {"05.03.2026 - 07:08:12; пуск системы", "2026-03-05T07:08:12", "", "start", std::nullopt},
        {"05.03.2026 - 07:08:13;;T1 квитирование", "2026-03-05T07:08:13", "T1", "ack", std::nullopt},
        {"05.03.2026 - 07:08:14;;P1,P2 нет связи с устройством 3", "2026-03-05T07:08:14", "P1,P2", "link_lost", std::nullopt},
        {"05.03.2026 - 07:08:15;;P1,P2 связь с устройством 3 восстановлена", "2026-03-05T07:08:15", "P1,P2",
            "link_restored", std::nullopt},
        {"05.03.2026 - 07:08:16; опрос остановлен оператором", "2026-03-05T07:08:16", "", "stop", std::nullopt},
        {"Журнал Started: alarm.LOG", "", "", "other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const JournalEntry e = parseJournalLine(c.line);
        EXPECT_EQ(e.time, c.time);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.limit, c.limit);
        const json a = json::parse(alarmPayload(e));
        EXPECT_EQ(a["text"], c.line);
        EXPECT_EQ(a["kind"], c.kind);
        if (c.time.empty()) {
            EXPECT_TRUE(a["time"].is_null());
        }
        if (!c.limit) {
            EXPECT_TRUE(a["limit"].is_null());
        } else {
            EXPECT_EQ(a["limit"], *c.limit);
        }
    }
}

TEST(PublisherConfig, DefaultsAndRefusedSettings)
{
    platform::MemorySettings s;
    EXPECT_FALSE(readPublisherConfig(s).config.enabled());
    s.writeString("MqttHost", "127.0.0.1");
    ConfigRead r = readPublisherConfig(s);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.config.port, 1883);
    EXPECT_EQ(r.config.qos, 1);
    EXPECT_FALSE(r.config.station.empty()); // the host name
    EXPECT_FALSE(r.config.tls);

    const std::vector<std::pair<std::string, std::string>> bad{
        {"MqttPort", "0"}, {"MqttPort", "65536"}, {"MqttQos", "3"}, {"MqttStation", "a/b"}, {"MqttStation", "a#"},
        {"MqttPasswordFile", "/x"}};
    for (const auto& [name, value] : bad) {
        platform::MemorySettings b;
        b.writeString("MqttHost", "127.0.0.1");
        b.writeString(name, value);
        EXPECT_FALSE(readPublisherConfig(b).error.empty()) << name << "=" << value;
    }
}

TEST(PublisherConfig, PasswordIsTheFirstLineAndNeverInAnError)
{
    TempDir dir;
    const auto file = dir.path() / "pw";
    std::ofstream(file) << "s3cret-Пароль\r\nsecond line\n";
    std::string error;
    EXPECT_EQ(readPasswordFile(file.string(), error), "s3cret-Пароль");
    EXPECT_FALSE(readPasswordFile((dir.path() / "missing").string(), error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    std::ofstream(file, std::ios::trunc) << "\n";
    EXPECT_FALSE(readPasswordFile(file.string(), error));
}

TEST(ForwardStore, StateSurvivesAndADamagedFileIsEmpty)
{
    TempDir dir;
    const auto file = dir.path() / "mqtt.state";
    EXPECT_EQ(loadForwardState(file), ForwardState{});
    const ForwardState state{slotKey({2026, 12, 31}, 2880), 123456};
    ASSERT_TRUE(saveForwardState(file, state));
    EXPECT_EQ(loadForwardState(file), state);
    EXPECT_EQ(keyDate(*state.values).year, 2026);
    EXPECT_EQ(keySlot(*state.values), 2880);
    // After the last slot of a day comes the first of the next.
    EXPECT_EQ(nextKey(slotKey({2026, 12, 31}, 2880), 30), slotKey({2027, 1, 1}, 0));
    EXPECT_EQ(nextKey(slotKey({2026, 12, 31}, 17), 30), slotKey({2026, 12, 31}, 18));

    std::ofstream(file, std::ios::trunc) << "values 2026-13-01 5\njournal x\n";
    EXPECT_EQ(loadForwardState(file), ForwardState{});
}

TEST(ForwardStore, JournalLinesBetweenOffsetsInTheirOwnText)
{
    TempDir dir;
    const auto file = dir.path() / "alarm.LOG";
    // "в норме" in code page 1251.
    std::ofstream(file, std::ios::binary) << "one\r\n05.03.2026 - 07:08:11;*;T1 \xE2 \xED\xEE\xF0\xEC\xE5\r\npart";
    const auto lines = readJournalLines(file, 5, 100, 1 << 16);
    ASSERT_EQ(lines.size(), 1u); // the unfinished line is not taken
    EXPECT_EQ(lines[0].text, "05.03.2026 - 07:08:11;*;T1 в норме");
    EXPECT_EQ(lines[0].end, 5u + 36u);
}
