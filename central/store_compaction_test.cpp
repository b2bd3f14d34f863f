#include "central/store_fixture.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

using namespace store_test;

class Compaction : public StoreTest {
};

const Day jan4{2027, 1, 4};

// "{1,NaN,2.5}" as the server writes a real[].
std::vector<float> floats(const std::string& text)
{
    std::vector<float> out;
    std::stringstream in(text.substr(1, text.size() - 2));
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(item == "NaN" ? std::nanf("") : std::strtof(item.c_str(), nullptr));
    return out;
}

// Equal arrays, NaN matching NaN.
::testing::AssertionResult sameFloats(const std::vector<float>& got, const std::vector<float>& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << ", expected " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]))))
            return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << ", expected " << want[i];
    return ::testing::AssertionSuccess();
}

// What an hours row must hold, worked out from the slots the test stored:
// code → slot → value (absent: no slot, nullopt: a slot without value).
using Stored = std::map<std::string, std::map<int, std::optional<float>>>;

struct Expected {
    int firstSlot = 0;
    std::vector<float> vals, lo, hi;
};

Expected expected(const Stored& stored, const std::string& code, int hour, int period)
{
    Expected e;
    const float nan = std::nanf("");
    e.firstSlot = (hour * 3600 + period - 1) / period;
    const int last = hour == 23 ? 86400 / period : ((hour + 1) * 3600 + period - 1) / period - 1;
    e.lo.assign(60, nan);
    e.hi.assign(60, nan);
    const auto it = stored.find(code);
    for (int slot = e.firstSlot; slot <= last; ++slot) {
        std::optional<float> v;
        if (it != stored.end())
            if (const auto s = it->second.find(slot); s != it->second.end())
                v = s->second;
        e.vals.push_back(v ? *v : nan);
        if (!v)
            continue;
        const int minute = std::min(59, (slot * period - hour * 3600) / 60);
        e.lo[minute] = std::isnan(e.lo[minute]) ? *v : std::min(e.lo[minute], *v);
        e.hi[minute] = std::isnan(e.hi[minute]) ? *v : std::max(e.hi[minute], *v);
    }
    return e;
}

class HoursCheck {
public:
    HoursCheck(const StoreTest& t, std::string station, Day day, int period)
        : m_t(t), m_station(std::move(station)), m_day(day), m_period(period)
    {
    }
    void expectRow(const Stored& stored, const std::string& code, int hour) const
    {
        SCOPED_TRACE(m_station + " " + code + " hour " + std::to_string(hour));
        const std::string where = " FROM hours h JOIN stations s ON s.id = h.station_id WHERE s.mqtt_id = '"
            + m_station + "' AND day = '" + central::isoDay(m_day) + "' AND hour = " + std::to_string(hour)
            + " AND code = '" + code + "'";
        const Expected e = expected(stored, code, hour, m_period);
        ASSERT_EQ(m_t.query("SELECT period || '/' || first_slot || '/' || first_utc" + where),
            std::to_string(m_period) + "/" + std::to_string(e.firstSlot) + "/"
                + std::to_string(slotUtc(m_day, e.firstSlot, m_period)));
        EXPECT_TRUE(sameFloats(floats(m_t.query("SELECT vals::text" + where)), e.vals));
        EXPECT_TRUE(sameFloats(floats(m_t.query("SELECT lo::text" + where)), e.lo));
        EXPECT_TRUE(sameFloats(floats(m_t.query("SELECT hi::text" + where)), e.hi));
    }

private:
    const StoreTest& m_t;
    std::string m_station;
    Day m_day;
    int m_period;
};

// Hours rows hold what the raw slots hold: gaps and empty values as NaN,
// codes of every version of the hour (NaN where a version lacks one), the
// day's last slot in hour 23, lo and hi per minute; a late slot in a
// compacted hour marks it dirty again and the rewrite takes it in.
TEST_F(Compaction, HoursRowsEqualTheRawSlots)
{
    const int period = 10;
    Stored stored;
    std::vector<central::StoreWriter::Incoming> batch{in("k1", meta("k1", {"A", "B"}, period))};
    const auto slotOf = [&](int slot, std::vector<std::string> codes, Values v) {
        for (std::size_t i = 0; i < codes.size(); ++i)
            stored[codes[i]][slot] = v[i];
        batch.push_back(in("k1", values(jan4, slot, codes, v, period)));
    };
    for (int slot = 0; slot < 200; ++slot)
        if (slot % 7 != 3)
            slotOf(slot, {"A", "B"}, {slot * 0.5f, slot % 5 == 0 ? std::nullopt : std::optional<float>(-slot)});
    batch.push_back(in("k1", meta("k1", {"A", "C"}, period)));
    for (int slot = 200; slot < 360; ++slot)
        if (slot % 7 != 3)
            slotOf(slot, {"A", "C"}, {float((slot * 37) % 101), float(slot)});
    for (int slot : {8280, 8290, 8634, 8639, 8640})
        slotOf(slot, {"A", "C"}, {float(slot % 13), std::nullopt});
    writer().write(batch);

    EXPECT_EQ(writer().compact(std::chrono::seconds(3600)), 0);
    EXPECT_EQ(writer().compact(std::chrono::seconds(0)), 2);
    EXPECT_EQ(query("SELECT count(*) FROM dirty_hours"), "0");
    EXPECT_EQ(query("SELECT string_agg(hour || code, ' ' ORDER BY hour, code) FROM hours"), "0A 0B 0C 23A 23C");
    const HoursCheck check(*this, "k1", jan4, period);
    for (const char* code : {"A", "B", "C"})
        check.expectRow(stored, code, 0);
    for (const char* code : {"A", "C"})
        check.expectRow(stored, code, 23);

    batch = {};
    slotOf(3, {"A", "B"}, {-7.f, 42.f});
    slotOf(17, {"A", "B"}, {1000.f, 43.f});
    writer().write(batch);
    EXPECT_EQ(query("SELECT string_agg(day || '/' || hour, ' ') FROM dirty_hours"), "2027-01-04/0");
    EXPECT_EQ(writer().compact(std::chrono::seconds(0)), 1);
    for (const char* code : {"A", "B", "C"})
        check.expectRow(stored, code, 0);
    EXPECT_EQ(query("SELECT lo[1] || ' ' || hi[3] FROM hours WHERE hour = 0 AND code = 'A'"), "-7 1000");
}

// A slot stored while its hour is being compacted keeps the hour dirty:
// the mark is taken away only if nothing touched it since it was read.
TEST_F(Compaction, HourTouchedDuringCompactionStaysDirty)
{
    writer().write({in("k1", values(jan4, 10, {"A"}, {1.f}))});
    // Stands for a writer that commits a slot of the hour meanwhile.
    execute("CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS"
            " $$ BEGIN UPDATE dirty_hours SET touched = touched + interval '1 millisecond'; RETURN NEW; END $$;"
            "CREATE TRIGGER touch BEFORE INSERT OR UPDATE ON hours FOR EACH ROW EXECUTE FUNCTION touch()");
    writer().compact(std::chrono::seconds(0));
    EXPECT_EQ(query("SELECT count(*) FROM hours") + "/" + query("SELECT count(*) FROM dirty_hours"), "1/1");
    execute("DROP TRIGGER touch ON hours");
    EXPECT_EQ(writer().compact(std::chrono::seconds(0)), 1);
    EXPECT_EQ(query("SELECT count(*) FROM dirty_hours"), "0");
}

// Values that came before the station's first meta were filed as one a
// second; the meta's period of ten seconds files them again, in the hours
// they belong to, with no version of their own for the guess.
TEST_F(Compaction, FirstMetaRefilesSlotsStoredUnderAGuessedPeriod)
{
    const int period = 10;
    Stored stored;
    std::vector<central::StoreWriter::Incoming> batch;
    for (int slot : {0, 7200, 8640}) {
        stored["A"][slot] = float(slot);
        batch.push_back(in("k5", values(jan4, slot, {"A"}, {float(slot)}, period)));
    }
    writer().write(batch);
    writer().compact(std::chrono::seconds(0));
    EXPECT_EQ(query("SELECT string_agg(hour || '/' || period, ' ' ORDER BY hour) FROM hours"), "0/1 2/1");

    const central::WriteResult r = writer().write({in("k5", meta("k5", {"A"}, period))});
    EXPECT_EQ(r.versions, 0);
    EXPECT_EQ(query("SELECT string_agg(version || '/' || period || '/' || (meta ? 'madeFromValues'), ' ')"
                    " FROM channel_sets"),
        "1/10/false");
    EXPECT_EQ(writer().compact(std::chrono::seconds(0)), 4);
    EXPECT_EQ(query("SELECT string_agg(hour || '/' || period, ' ' ORDER BY hour) FROM hours"), "0/10 20/10 23/10");
    const HoursCheck check(*this, "k5", jan4, period);
    for (int hour : {0, 20, 23})
        check.expectRow(stored, "A", hour);
}

// With a period that does not divide the hour, an hour starts at the first
// slot at or after it: slot 514 at 00:59:58 is hour 0, 515 starts hour 1.
TEST_F(Compaction, HoursOfAPeriodThatDoesNotDivideTheHour)
{
    const int period = 7;
    Stored stored;
    std::vector<central::StoreWriter::Incoming> batch{in("k2", meta("k2", {"A"}, period))};
    for (int slot : {0, 514, 515, 600, 1028, 1029, 11829, 12342}) {
        stored["A"][slot] = float(slot);
        batch.push_back(in("k2", values(jan4, slot, {"A"}, {float(slot)}, period)));
    }
    writer().write(batch);
    EXPECT_EQ(writer().compact(std::chrono::seconds(0)), 4);
    EXPECT_EQ(query("SELECT string_agg(hour || ':' || first_slot || ':' || cardinality(vals), ' ' ORDER BY hour)"
                    " FROM hours"),
        "0:0:515 1:515:514 2:1029:514 23:11829:514");
    const HoursCheck check(*this, "k2", jan4, period);
    for (int hour : {0, 1, 2, 23})
        check.expectRow(stored, "A", hour);
}

// Retention drops whole partitions past their limit and nothing else: not a
// day within the raw limit, not a table whose name is not one of ours, not
// the compacted hours of dropped raw days; old journal lines go too.
TEST_F(Compaction, RetentionDropsOnlyWholePartitionsPastTheLimits)
{
    const Day today{2027, 3, 20};
    std::vector<central::StoreWriter::Incoming> batch;
    for (int back : {20, 15, 14, 13, 0})
        batch.push_back(in("k1", values(central::addDays(today, -back), 3600, {"A"}, {float(back)})));
    central::AlarmMessage old;
    old.utc = slotUtc({2027, 2, 27}, 43200, 1, 0);
    old.kind = "high";
    old.text = "old line";
    old.payload = "{}";
    central::AlarmMessage recent = old;
    recent.utc = slotUtc({2027, 2, 28}, 0, 1, 0);
    recent.text = "recent line";
    central::AlarmMessage unstamped = old;
    unstamped.utc.reset();
    unstamped.text = "unstamped line";
    batch.push_back(in("k1", old));
    batch.push_back(in("k1", recent));
    batch.push_back(in("k1", unstamped, slotUtc({2027, 2, 1}, 0, 1, 0)));
    writer().write(batch);
    writer().compact(std::chrono::seconds(0));
    execute("CREATE TABLE slots_extra PARTITION OF slots FOR VALUES FROM ('1990-01-01') TO ('1990-01-02')");

    central::RetentionResult r = writer().applyRetention(today, 14, 20);
    EXPECT_EQ(r.dropped, (std::vector<std::string>{"slots_20270228", "slots_20270305"}));
    EXPECT_EQ(r.alarmsDeleted, 2);
    EXPECT_EQ(query("SELECT string_agg(text(day), ' ' ORDER BY day) FROM slots"), "2027-03-06 2027-03-07 2027-03-20");
    EXPECT_EQ(query("SELECT string_agg(line, ' ') FROM alarms"), "recent line");
    EXPECT_EQ(query("SELECT count(*) FROM hours"), "5");
    EXPECT_EQ(query("SELECT to_regclass('slots_extra') IS NOT NULL"), "t");

    r = writer().applyRetention(today, 14, 19);
    EXPECT_EQ(r.dropped, std::vector<std::string>{"hours_202702"});
    EXPECT_EQ(query("SELECT string_agg(text(day), ' ' ORDER BY day) FROM hours"), "2027-03-05 2027-03-06 2027-03-07 2027-03-20");
    EXPECT_TRUE(writer().applyRetention(today, 14, 19).dropped.empty());

    // A back-filled slot of a dropped day makes its partition again.
    writer().write({in("k1", values({2027, 3, 5}, 1, {"A"}, {1.f}))});
    EXPECT_EQ(query("SELECT count(*) FROM slots_20270305"), "1");
}

} // namespace
