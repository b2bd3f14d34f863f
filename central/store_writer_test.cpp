#include "central/store_fixture.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/child_process.h"

namespace {

using namespace store_test;
using central::WriteResult;

class Writer : public StoreTest {
};

const Day jan4{2027, 1, 4};
const std::vector<std::string> two{"TE1", "P1"};

std::string slotsText(const StoreTest& t)
{
    return t.query("SELECT string_agg(slot || '=' || vals::text || '/v' || version, ' ' ORDER BY day, slot) FROM slots");
}

// A slot repeated within a batch and by a QoS repeat is stored once, the
// later copy of a batch wins, a changed copy replaces it, and an unchanged
// one touches nothing (not even its hour's mark).
TEST_F(Writer, RepeatedSlotsStoredOnceAndChangedCopiesReplace)
{
    const WriteResult first = writer().write({
        in("k1", values(jan4, 0, two, {1.5f, std::nullopt})),
        in("k1", values(jan4, 1, two, {2.f, 3.f})),
        in("k1", values(jan4, 1, two, {2.f, 3.f})),
        in("k1", values(jan4, 2, two, {4.f, 5.f})),
        in("k1", values(jan4, 2, two, {4.f, 6.f})),
    });
    EXPECT_EQ(first.slotsNew, 3);
    EXPECT_EQ(first.slotsReplaced, 0);
    EXPECT_EQ(first.repeats, 2);
    EXPECT_EQ(first.storedUtc.size(), 3u);
    EXPECT_EQ(slotsText(*this), "0={1.5,NaN}/v1 1={2,3}/v1 2={4,6}/v1");
    const std::string touched = query("SELECT touched FROM dirty_hours");

    const WriteResult repeat = writer().write({
        in("k1", values(jan4, 0, two, {1.5f, std::nullopt})),
        in("k1", values(jan4, 2, two, {4.f, 6.f})),
    });
    EXPECT_EQ(repeat.slotsNew + repeat.slotsReplaced, 0);
    EXPECT_EQ(repeat.repeats, 2);
    EXPECT_TRUE(repeat.storedUtc.empty());
    EXPECT_EQ(query("SELECT touched FROM dirty_hours"), touched);

    const WriteResult changed = writer().write({in("k1", values(jan4, 1, two, {2.f, 3.25f}))});
    EXPECT_EQ(changed.slotsReplaced, 1);
    EXPECT_EQ(changed.storedUtc, std::vector<std::int64_t>{slotUtc(jan4, 1)});
    EXPECT_EQ(slotsText(*this), "0={1.5,NaN}/v1 1={2,3.25}/v1 2={4,6}/v1");
    EXPECT_NE(query("SELECT touched FROM dirty_hours"), touched);
    EXPECT_EQ(query("SELECT count(*) FROM slots"), "3");
}

// Values go through the text of COPY and come back as the same floats.
TEST_F(Writer, ValuesKeepEveryBitOfTheirFloat)
{
    const std::vector<float> awkward{0.1f, 1e-30f, 123456.79f, -2.5e7f, 3.4028235e38f, 1.17549435e-38f,
        7.0064923e-45f, 100.f / 3.f};
    std::vector<std::string> codes;
    Values v;
    for (std::size_t i = 0; i < awkward.size(); ++i) {
        codes.push_back("C" + std::to_string(i));
        v.push_back(awkward[i]);
    }
    writer().write({in("k1", values(jan4, 7, codes, v))});
    for (std::size_t i = 0; i < awkward.size(); ++i) {
        const std::string text = query("SELECT vals[" + std::to_string(i + 1) + "] FROM slots");
        const float back = std::strtof(text.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &awkward[i], sizeof back), 0) << i << ": " << text;
    }
}

// Slots land in the partition of their own local day, back-filled days
// included; a writer on a new connection finds the partitions already there.
TEST_F(Writer, SlotsOfEachDayGoToThatDaysPartition)
{
    writer().write({
        in("k1", values(jan4, 86400, two, {1.f, 2.f})),
        in("k1", values({2027, 1, 5}, 0, two, {3.f, 4.f})),
        in("k1", values({2026, 12, 31}, 43200, two, {5.f, 6.f})),
    });
    reconnect();
    writer().write({in("k1", values(jan4, 5, two, {7.f, 8.f}))});
    EXPECT_EQ(query("SELECT string_agg(tableoid::regclass::text || ':' || slot, ' ' ORDER BY day, slot) FROM slots"),
        "slots_20261231:43200 slots_20270104:5 slots_20270104:86400 slots_20270105:0");
    EXPECT_EQ(query("SELECT string_agg(c.relname, ' ' ORDER BY c.relname) FROM pg_inherits i"
                    " JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'slots'::regclass"),
        "slots_20261231 slots_20270104 slots_20270105");
    // The last slot of a day sits in hour 23; the dirty marks say so.
    EXPECT_EQ(query("SELECT string_agg(day || '/' || hour, ' ' ORDER BY day, hour) FROM dirty_hours"),
        "2026-12-31/12 2027-01-04/0 2027-01-04/23 2027-01-05/0");
}

// A new day's partition is made while a reader has slots open in a long
// transaction: the reader is not waited for (nor would later readers be).
TEST_F(Writer, NewPartitionDoesNotWaitForReaders)
{
    writer().write({in("k1", values(jan4, 0, two, {1.f, 2.f}))});
    central::db::Connection reader(conninfo(readerLogin));
    reader.script("BEGIN");
    EXPECT_EQ(reader.exec("SELECT count(*) FROM slots").field(0, 0), "1");
    m_connection->script("SET lock_timeout = '5s'");
    writer().write({in("k1", values({2027, 1, 5}, 0, two, {3.f, 4.f}))});
    EXPECT_EQ(reader.exec("SELECT count(*) FROM slots").field(0, 0), "2");
    reader.script("COMMIT");
}

// A day's partition that cannot be attached (a table of someone else's
// already holds that day) fails its batch, and leaves the connection fit for
// the next one.
TEST_F(Writer, APartitionThatCannotBeAttachedLeavesTheConnectionUsable)
{
    m_connection->script("CREATE TABLE public.slots_by_hand PARTITION OF public.slots"
                         " FOR VALUES FROM ('2027-01-05') TO ('2027-01-06')");
    EXPECT_THROW(writer().write({in("k1", values({2027, 1, 5}, 0, two, {3.f, 4.f}))}), central::db::Error);
    writer().write({in("k1", values(jan4, 0, two, {1.f, 2.f}))});
    EXPECT_EQ(slotsText(*this), "0={1,2}/v1");
    EXPECT_EQ(query("SELECT count(*) FROM pg_class WHERE relname = 'slots_20270105'"), "0");
}

// A meta that changes the archived codes or the period starts a version;
// one that changes neither updates the newest in place. A slot goes to the
// newest version with its codes, or to a new one made for them.
TEST_F(Writer, VersionsFollowCodesAndPeriod)
{
    const std::vector<std::string> three{"TE1", "P1", "TE2"};
    WriteResult r = writer().write({
        in("k1", meta("k1", two, 1, moscow, "Europe/Moscow", "Котельная 1")),
        in("k1", values(jan4, 100, two, {1.f, 2.f})),
        in("k1", meta("k1", two, 1, moscow, std::nullopt)),
    });
    EXPECT_EQ(r.versions, 1);
    EXPECT_EQ(r.metas, 2);
    EXPECT_EQ(query("SELECT coalesce(zone, '-') FROM channel_sets"), "-");

    r = writer().write({
        in("k1", meta("k1", three)),
        in("k1", values(jan4, 200, three, {3.f, 4.f, 5.f})),
        in("k1", values(jan4, 201, two, {6.f, 7.f})),
        in("k1", values(jan4, 202, {"X9"}, {8.f})),
        in("k1", meta("k1", {"X9"}, 10)),
        in("k9", values(jan4, 50, {"A"}, {9.f}, 1, 5 * 3600)),
    });
    EXPECT_EQ(r.versions, 4);
    EXPECT_EQ(query("SELECT string_agg(s.mqtt_id || ' v' || version || ' ' || period || 's ' || utc_offset || ' '"
                    " || codes::text || ' ' || (meta->>'station'), '; ' ORDER BY s.mqtt_id, version)"
                    " FROM channel_sets c JOIN stations s ON s.id = c.station_id"),
        "k1 v1 1s 10800 {TE1,P1} k1; k1 v2 1s 10800 {TE1,P1,TE2} k1; k1 v3 1s 10800 {X9} k1; "
        "k1 v4 10s 10800 {X9} k1; k9 v1 1s 18000 {A} k9");
    EXPECT_EQ(query("SELECT string_agg(slot || '/v' || version, ' ' ORDER BY slot) FROM slots s"
                    " JOIN stations t ON t.id = s.station_id WHERE t.mqtt_id = 'k1'"),
        "100/v1 200/v2 201/v1 202/v3");
    EXPECT_EQ(query("SELECT name FROM stations WHERE mqtt_id = 'k1'"), "Котельная 1");
}

// A slot past the day's end for its version's period is refused, not stored
// in a place no reader looks.
TEST_F(Writer, SlotsOutsideTheirDayAreRefused)
{
    const WriteResult r = writer().write({
        in("k1", meta("k1", two, 10)),
        in("k1", values(jan4, 8640, two, {1.f, 2.f}, 10)),
        in("k1", values(jan4, 8641, two, {1.f, 2.f}, 10)),
        in("k1", values({2027, 2, 30}, 1, two, {1.f, 2.f}, 10)),
    });
    EXPECT_EQ(r.slotsNew, 1);
    EXPECT_EQ(r.rejected, 2);
    EXPECT_EQ(query("SELECT string_agg(slot::text, ' ') FROM slots"), "8640");
}

// The state's since moves only when the state changes; the stations read
// back at start carry state, since and name.
TEST_F(Writer, StateSinceMovesOnlyOnChange)
{
    writer().write({in("k1", central::StateMessage{"online"}, 1000), in("k2", central::StateMessage{"offline"}, 1001)});
    writer().write({in("k1", central::StateMessage{"online"}, 2000), in("k1", meta("k1", two, 1, moscow, {}, "K one"))});
    writer().write({in("k2", central::StateMessage{"offline"}, 2001), in("k2", central::LiveMessage{}, 2002)});
    std::vector<central::StoredStation> s = writer().stations();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].station, "k1");
    EXPECT_EQ(s[0].name, "K one");
    EXPECT_EQ(s[0].state, "online");
    EXPECT_EQ(s[0].since, 1000);
    EXPECT_EQ(s[1].state, "offline");
    EXPECT_EQ(s[1].since, 1001);
    writer().write({in("k1", central::StateMessage{"stopped"}, 3000)});
    s = writer().stations();
    EXPECT_EQ(s[0].state, "stopped");
    EXPECT_EQ(s[0].since, 3000);
    // A live sample alone makes no station; a station seen again takes no
    // new number, so the next new one follows on.
    writer().write({in("k3", central::LiveMessage{}, 3001)});
    EXPECT_EQ(writer().stations().size(), 2u);
    writer().write({in("k3", central::StateMessage{"online"}, 3002), in("k1", central::StateMessage{"online"}, 3002)});
    s = writer().stations();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(std::to_string(s[0].id) + std::to_string(s[1].id) + std::to_string(s[2].id), "123");
}

central::AlarmMessage alarm(std::optional<std::int64_t> utc, std::string text, std::string kind = "high")
{
    central::AlarmMessage m;
    m.utc = utc;
    if (utc)
        m.time = "2027-01-04T12:00:00";
    m.code = "TE1";
    m.kind = std::move(kind);
    m.limit = 90;
    m.text = std::move(text);
    m.payload = nlohmann::json{{"text", m.text}, {"utc", utc ? nlohmann::json(*utc) : nlohmann::json()}}.dump();
    return m;
}

central::AlarmStateMessage alarmState(std::int64_t utc, int active)
{
    central::AlarmStateMessage m;
    m.utc = utc;
    m.active = active;
    m.unacknowledged = active;
    m.payload = nlohmann::json{{"utc", utc}, {"active", active}}.dump();
    return m;
}

// A journal line repeated (within a batch, by a later batch, without a
// stamp) is stored once; the alarm state keeps the newest by its utc.
TEST_F(Writer, AlarmLinesOnceAndAlarmStateNewestWins)
{
    WriteResult r = writer().write({
        in("k1", alarm(100, "12:00:00 TE1 high 90")),
        in("k1", alarm(100, "12:00:00 TE1 high 90")),
        in("k1", alarm(std::nullopt, "no stamp", "other")),
        in("k1", alarmState(110, 2)),
        in("k1", alarmState(100, 1)),
    });
    EXPECT_EQ(r.alarms, 2);
    r = writer().write({
        in("k1", alarm(100, "12:00:00 TE1 high 90")),
        in("k1", alarm(std::nullopt, "no stamp", "other")),
        in("k1", alarm(160, "12:00:00 TE1 high 90")),
        in("k2", alarm(100, "12:00:00 TE1 high 90")),
        in("k1", alarmState(105, 3)),
    });
    EXPECT_EQ(r.alarms, 2);
    EXPECT_EQ(query("SELECT string_agg(s.mqtt_id || ':' || coalesce(a.utc::text, '-') || ':' || a.kind || ':'"
                    " || coalesce(a.limit_value::text, '-'), ' ' ORDER BY s.mqtt_id, a.utc NULLS FIRST)"
                    " FROM alarms a JOIN stations s ON s.id = a.station_id"),
        "k1:-:other:90 k1:100:high:90 k1:160:high:90 k2:100:high:90");
    EXPECT_EQ(query("SELECT utc || '/' || active || '/' || (payload->>'active') FROM alarm_states"), "110/2/2");
    writer().write({in("k1", alarmState(120, 0))});
    EXPECT_EQ(query("SELECT utc || '/' || active FROM alarm_states"), "120/0");
}

// A message the server cannot hold (jsonb has no room for a NUL) is left
// out alone; the rest of its batch is stored, in order.
TEST_F(Writer, MessageTheServerRefusesLeavesTheRestOfItsBatch)
{
    central::AlarmMessage bad = alarm(100, "line with a NUL");
    bad.payload = R"({"text":"a\u0000b"})";
    const WriteResult r = writer().write({
        in("k1", values(jan4, 0, two, {1.f, 2.f})),
        in("k1", bad),
        in("k1", alarm(101, "good line")),
        in("k1", values(jan4, 0, two, {1.f, 3.f})),
    });
    EXPECT_EQ(r.refused, 1);
    ASSERT_EQ(r.refusals.size(), 1u);
    EXPECT_NE(r.refusals[0].find("station \"k1\""), std::string::npos) << r.refusals[0];
    EXPECT_EQ(r.alarms, 1);
    EXPECT_EQ(r.slotsNew + r.slotsReplaced, 2);
    EXPECT_EQ(slotsText(*this), "0={1,3}/v1");
    EXPECT_EQ(query("SELECT string_agg(line, ',') FROM alarms"), "good line");
}

// The server killed in the middle of a batch: nothing of it stays, and the
// same batch written again over a new connection is stored exactly once.
TEST_F(Writer, BatchRepeatedAfterTheServerDiedMidwayIsStoredOnce)
{
    writer().write({in("k1", meta("k1", two))});
    // The insert of slot 50 stalls, long enough to kill the server under it.
    execute("CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN PERFORM pg_sleep(120); RETURN NEW; END $$;"
            "CREATE TRIGGER stall AFTER INSERT ON slots FOR EACH ROW WHEN (NEW.slot = 50) EXECUTE FUNCTION stall()");
    std::vector<central::StoreWriter::Incoming> batch;
    batch.push_back(in("k1", central::StateMessage{"online"}, 5000));
    for (int slot = 0; slot < 100; ++slot)
        batch.push_back(in("k1", values(jan4, slot, two, {float(slot), float(-slot)})));
    batch.push_back(in("k1", values(jan4, 10, two, {10.f, 99.f})));
    batch.push_back(in("k1", alarm(100, "12:00:00 TE1 high 90")));
    batch.push_back(in("k1", alarmState(100, 1)));

    std::optional<central::db::Error> failure;
    std::thread ingest([&] {
        try {
            writer().write(batch);
        } catch (const central::db::Error& e) {
            failure = e;
        }
    });
    const bool stalled = testing_support::eventually(
        [&] { return query("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") == "1"; },
        std::chrono::seconds(30));
    cluster().kill();
    ingest.join();
    ASSERT_TRUE(cluster().start()) << cluster().log();
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->connectionLost) << failure->what();
    EXPECT_EQ(query("SELECT count(*) FROM slots") + "/" + query("SELECT count(*) FROM alarms"), "0/0");
    execute("DROP TRIGGER stall ON slots");
    reconnect();
    WriteResult r = writer().write(batch);
    EXPECT_EQ(r.slotsNew, 100);
    EXPECT_EQ(r.repeats, 1);
    EXPECT_EQ(r.alarms, 1);
    r = writer().write(batch);
    EXPECT_EQ(r.slotsNew + r.slotsReplaced + r.alarms, 0);
    EXPECT_EQ(query("SELECT count(*) || ' ' || sum(vals[1]) || ' ' || min(vals[2]) FROM slots"), "100 4950 -99");
    EXPECT_EQ(query("SELECT vals::text FROM slots WHERE slot = 10"), "{10,99}");
    EXPECT_EQ(query("SELECT state || ' ' || state_since FROM stations"), "online 5000");
    EXPECT_EQ(query("SELECT count(*) FROM alarms") + query("SELECT count(*) FROM alarm_states"), "11");
}

} // namespace
