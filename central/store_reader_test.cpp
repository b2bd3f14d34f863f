// The reads of the store through the API's handlers, against a real cluster
// filled as the writer fills it.
#include "central/api_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using namespace central;
using central::testing::StoreBuilder;
using central::testing::StoreCluster;
using Json = nlohmann::json;

// The same date is written out by hand in the queries, the UPDATE, the partition name
// slots_20270104 and the CSV's name and rows below, so a new day here means changing those too.
constexpr Day kDay{2027, 1, 4};
using central::testing::kOffset;
using central::testing::midnightUtc;

using StoreRead = central::testing::ApiFixture;

TEST_F(StoreRead, DayIsTheStationsDayFromCompactedAndDirtyHoursOverAMetaChange)
{
    // Period 1, +03:00. Version 1 (TE1, P1) until 12:30, then version 2
    // (P1, TE1, F4) to the end of the day. Nothing in hour 5 nor in
    // 03:03:20–03:04:59; hours 0–20 compacted, then a late slot of 12:46:40
    // makes hour 12 dirty again over its now stale row; 21–23 never compacted.
    const int st = m_store->station("k1");
    m_store->version(st, 1, 1, kOffset, {"TE1", "P1"});
    // TE1 moves from position 0 to position 1 and F4 exists only from here on, so a value has to
    // be picked by the code list of its own slot's version.
    m_store->version(st, 2, 1, kOffset, {"P1", "TE1", "F4"});
    const std::int64_t slot0 = midnightUtc(kDay);
    // The sign flips with the version, so a slot read under the wrong one shows up. Quarters and
    // eighths are exact in a float, which lets the bytes be compared later.
    auto te1 = [](std::int64_t s, int version) {
        return version == 1 ? static_cast<float>(s % 1000) / 4.0f : -static_cast<float>(s % 1000) / 4.0f;
    };
    auto absent = [](std::int64_t s) { return (s >= 18000 && s < 21600) || (s >= 11000 && s < 11100); };
    // Each pass takes one run of slots that are all present or all absent, and only the present
    // ones are written: 0–10999, 11100–17999 and 21600–44999.
    for (std::int64_t s = 0; s < 45000;) {
        std::int64_t e = s;
        while (e < 45000 && absent(e) == absent(s))
            ++e;
        if (!absent(s))
            m_store->slots(st, kDay, 1, s, e - s, slot0, [&](std::int64_t x, std::size_t j) {
                return j == 0 ? te1(x, 1) : static_cast<float>(x) / 8.0f;
            });
        s = e;
    }
    // 45000 is 12:30, so hour 12 holds slots of both versions. The last of the 41401 slots is
    // 86400, the next local midnight.
    m_store->slots(st, kDay, 2, 45000, 86401 - 45000, slot0, [&](std::int64_t x, std::size_t j) {
        return j == 0 ? static_cast<float>(x) / 8.0f : j == 1 ? te1(x, 2) : 1.0f;
    });
    for (int h = 0; h <= 20; ++h)
        m_store->compact(st, kDay, h);
    // This has to follow the compaction, or hour 12's row would already hold the new values. The
    // array is in version 2's order: P1 0.5, TE1 999, F4 2.
    m_store->db().exec("UPDATE slots SET vals = '{0.5,999,2}' WHERE station_id = $1 AND day = $2 AND slot = 46000",
                       {std::to_string(st), "2027-01-04"});
    // Slot 46000 falls in hour 12 (46000 / 3600 = 12). The mark sends the read to the raw slots;
    // the compacted row still has 1 for F4 there.
    m_store->dirty(st, kDay, 12);

    std::vector<float> expectTe1(86401, central::testing::kNoValue), expectF4 = expectTe1;
    for (std::int64_t s = 0; s <= 86400; ++s) {
        if (absent(s))
            continue;
        expectTe1[static_cast<std::size_t>(s)] = s < 45000 ? te1(s, 1) : te1(s, 2);
        // Version 1 has no F4, so its first 45000 slots stay without a value.
        if (s >= 45000)
            expectF4[static_cast<std::size_t>(s)] = s == 46000 ? 2.0f : 1.0f;
    }
    expectTe1[46000] = 999.0f;

    for (const auto& [code, expected] : {std::pair{"TE1", expectTe1}, std::pair{"F4", expectF4}}) {
        const Response r = get("/api/day", {{"station", "k1"}, {"code", code}, {"day", "2027-01-04"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.contentType, "application/octet-stream");
        EXPECT_EQ(header(r, "X-Period"), "1");
        EXPECT_EQ(header(r, "X-Slot0-Utc"), std::to_string(slot0));
        EXPECT_EQ(header(r, "X-Slots"), "86401");
        // Four bytes a float. The size is asserted because the loop below indexes the body up to
        // the expected length.
        ASSERT_EQ(r.body.size(), 86401u * 4);
        // Bytes are compared, not floats, since NaN never equals itself; this also tells -0 from
        // 0, which te1 yields for version 2 at each multiple of 1000.
        const std::string want = floatBytes(expected);
        std::size_t first = 0;
        while (first < want.size() && want[first] == r.body[first])
            ++first;
        EXPECT_EQ(first, want.size()) << code << ": first difference in slot " << first / 4;
    }

    // The table of the day: the newest version's codes first, named by the meta.
    const Response csv = get("/api/day.csv", {{"station", "k1"}, {"day", "2027-01-04"}});
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_EQ(header(csv, "Content-Disposition"), "attachment; filename=\"k1-0401.table.csv\"");
    EXPECT_EQ(csv.body.substr(0, csv.body.find("\r\n")), "\xEF\xBB\xBF" "Дата и время;P1;TE1;F4");
    // Slot 46000 is 12:46:40. The line breaks on both sides pin the whole row, with its decimal
    // commas and column order.
    EXPECT_NE(csv.body.find("\r\n04.01.2027 12:46:40;0,500;999,000;2,000\r\n"), std::string::npos);
    // Slot 18000 lies in the empty hour 5: the row is still there, with its fields blank.
    EXPECT_NE(csv.body.find("\r\n04.01.2027 05:00:00;;;\r\n"), std::string::npos);
}

TEST_F(StoreRead, DayWithNothingStoredIsAllEmptyFromLocalMidnight)
{
    const int st = m_store->station("k1");
    // With no slots on the day, the period can only come from the version: 86400 / 10 + 1 = 8641
    // slots.
    m_store->version(st, 1, 10, kOffset, {"TE1"});
    const Response r = get("/api/day", {{"station", "k1"}, {"code", "TE1"}, {"day", "2027-01-10"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(header(r, "X-Period"), "10");
    EXPECT_EQ(header(r, "X-Slots"), "8641");
    EXPECT_EQ(header(r, "X-Slot0-Utc"), std::to_string(midnightUtc({2027, 1, 10})));
    EXPECT_EQ(r.body, floatBytes(std::vector<float>(8641, central::testing::kNoValue)));
}

TEST_F(StoreRead, DayPastTheRawRetentionComesFromItsHoursAlone)
{
    // A day of minutes compacted, then its raw partition dropped; the
    // station has since moved to a period of 10 s, which is not this day's.
    const int st = m_store->station("k1");
    m_store->version(st, 1, 60, kOffset, {"TE1"});
    const std::int64_t slot0 = midnightUtc(kDay) + 2; // the station's clock ran 2 s late
    m_store->slots(st, kDay, 1, 0, 1441, slot0, [](std::int64_t s, std::size_t) {
        return s % 3 == 0 ? central::testing::kNoValue : static_cast<float>(s) * 0.25f;
    });
    // Must run before the partition is dropped, as the hours are filled from its slots. The 24
    // hours cover slots 0–1439; slot 1440 is a multiple of 3 and has no value anyway.
    for (int h = 0; h < 24; ++h)
        m_store->compact(st, kDay, h);
    m_store->db().exec("DROP TABLE slots_20270104");
    m_store->version(st, 2, 10, kOffset, {"TE1"});

    std::vector<float> expected(1441);
    for (std::size_t s = 0; s < expected.size(); ++s)
        expected[s] = s % 3 == 0 ? central::testing::kNoValue : static_cast<float>(s) * 0.25f;
    const Response r = get("/api/day", {{"station", "k1"}, {"code", "TE1"}, {"day", "2027-01-04"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(header(r, "X-Period"), "60");
    // The 2 s offset has to survive in the compacted hours; a start worked out from local midnight
    // would fail here.
    EXPECT_EQ(header(r, "X-Slot0-Utc"), std::to_string(slot0));
    EXPECT_TRUE(r.body == floatBytes(expected));
}

TEST_F(StoreRead, RangeKeepsAOneSlotSpikeAndDipOverThirtyDays)
{
    // Period 10, a flat 20 for 30 days, one slot of 95.5 on day 17 in a
    // compacted hour and one of -7 on the last day in a dirty hour.
    const int st = m_store->station("k2");
    m_store->version(st, 1, 10, kOffset, {"TE1"});
    const Day first{2027, 1, 1};
    const std::int64_t from = midnightUtc(first);
    // 43210 s after midnight, 12:00:10 local; the dip below is at 70000 s, 19:26:40.
    const std::int64_t spikeUtc = midnightUtc({2027, 1, 17}) + 4321 * 10;
    const std::int64_t dipUtc = midnightUtc({2027, 1, 30}) + 7000 * 10;
    for (int d = 0; d < 30; ++d) {
        const Day day = central::testing::dayOf(central::testing::epochDay(first) + d);
        m_store->slots(st, day, 1, 0, 8641, midnightUtc(day), [&](std::int64_t s, std::size_t) {
            const std::int64_t utc = midnightUtc(day) + s * 10;
            return utc == spikeUtc ? 95.5f : utc == dipUtc ? -7.0f : 20.0f;
        });
        // Leaves the 30th day, the one with the dip, uncompacted, so the range has to join both
        // sources.
        if (d < 29)
            for (int h = 0; h < 24; ++h)
                m_store->compact(st, day, h);
    }
    const std::int64_t to = from + 30 * 86400;
    for (int buckets : {720, 1000}) {
        const Response r = get("/api/range", {{"station", "k2"}, {"code", "TE1"}, {"from", std::to_string(from)},
                                              {"to", std::to_string(to)}, {"buckets", std::to_string(buckets)}});
        ASSERT_EQ(r.status, 200) << r.body;
        const Json j = Json::parse(r.body);
        const std::int64_t bucket = j["bucket"];
        // The span of 2592000 s gives buckets of 3600 s for 720 and 2592 s for 1000. The latter do
        // not line up with hours, so only the counts are checked for them.
        EXPECT_EQ(bucket, (to - from + buckets - 1) / buckets);
        ASSERT_EQ(j["t"].size(), static_cast<std::size_t>((to - from + bucket - 1) / bucket));
        EXPECT_EQ(j["t"][0], from);
        int spikes = 0, dips = 0;
        for (std::size_t b = 0; b < j["t"].size(); ++b) {
            // Asserted because converting a JSON null to double would throw.
            ASSERT_FALSE(j["max"][b].is_null()) << "bucket " << b;
            const double hi = j["max"][b], lo = j["min"][b];
            if (hi == 95.5) {
                ++spikes;
                if (buckets == 720) { // whole hours: the spike's own
                    // The spike is 1425610 s into the span, so its bucket starts at 396 * 3600 =
                    // 1425600, 12:00 on day 17.
                    EXPECT_EQ(j["t"][b], from + (spikeUtc - from) / 3600 * 3600);
                }
            }
            if (lo == -7.0) {
                ++dips;
                if (buckets == 720) {
                    EXPECT_EQ(j["t"][b], from + (dipUtc - from) / 3600 * 3600);
                }
            }
            EXPECT_TRUE((hi == 20.0 || hi == 95.5) && (lo == 20.0 || lo == -7.0)) << "bucket " << b;
        }
        // Exactly one, so a spike lost and a spike counted in two neighbouring buckets both fail.
        EXPECT_EQ(spikes, 1) << buckets;
        EXPECT_EQ(dips, 1) << buckets;
    }
    // Buckets under a minute come from the slots: one each 10 s, the rest null.
    for (const std::int64_t around : {spikeUtc, dipUtc}) {
        // 100 s in 100 buckets gives 1 s each. Slots fall at offsets 0, 10, up to 90, with the
        // extreme itself in bucket 50.
        const Response r = get("/api/range", {{"station", "k2"}, {"code", "TE1"}, {"from", std::to_string(around - 50)},
                                              {"to", std::to_string(around + 50)}, {"buckets", "100"}});
        ASSERT_EQ(r.status, 200) << r.body;
        const Json j = Json::parse(r.body);
        ASSERT_EQ(j["bucket"], 1);
        ASSERT_EQ(j["t"].size(), 100u);
        for (std::size_t b = 0; b < 100; ++b) {
            if (b % 10 != 0) {
                EXPECT_TRUE(j["max"][b].is_null()) << b;
                continue;
            }
            const double want = b == 50 ? (around == spikeUtc ? 95.5 : -7.0) : 20.0;
            EXPECT_EQ(j["max"][b], want) << b;
            EXPECT_EQ(j["min"][b], want) << b;
        }
    }
}

TEST_F(StoreRead, AlarmsNewestFirstWithTheStationFilter)
{
    const int k1 = m_store->station("k1");
    const int k3 = m_store->station("k3");
    // The lines go in out of time order, so the order read back has to come from their stamps.
    m_store->alarm(k1, 1000, "TE1", "high", 90, "TE1 high");
    m_store->alarm(k3, 3000, "", "start", std::nullopt, "start");
    m_store->alarm(k1, 2000, "TE1", "normal", std::nullopt, "TE1 normal");
    m_store->alarm(k3, 500, "P1", "low", 0.5, "P1 low");
    m_store->alarm(k1, std::nullopt, "", "other", std::nullopt, "no stamp");

    auto lines = [&](std::multimap<std::string, std::string> p) {
        const Response r = get("/api/alarms", std::move(p));
        // EXPECT, since ASSERT cannot be used in a lambda that returns a value.
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        for (const Json& a : Json::parse(r.body))
            out.push_back(a["station"].get<std::string>() + ":" + a["text"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    // The line without a stamp sorts last.
    EXPECT_EQ(lines({}), (V{"k3:start", "k1:TE1 normal", "k1:TE1 high", "k3:P1 low", "k1:no stamp"}));
    EXPECT_EQ(lines({{"station", "k3"}}), (V{"k3:start", "k3:P1 low"}));
    // The span is half-open: 1000 is in, 3000 is out, and the line without a stamp is dropped.
    EXPECT_EQ(lines({{"from", "1000"}, {"to", "3000"}}), (V{"k1:TE1 normal", "k1:TE1 high"}));
    // The limit applies after the sort, keeping 2000 and not 1000.
    EXPECT_EQ(lines({{"station", "k1"}, {"limit", "1"}}), (V{"k1:TE1 normal"}));

    const Json all = Json::parse(get("/api/alarms", {{"station", "k3"}}).body);
    // The empty code given for this line reads back as null, not as an empty string.
    EXPECT_EQ(all[0]["code"], nullptr);
    EXPECT_EQ(all[0]["limit"], nullptr);
    EXPECT_EQ(all[1]["code"], "P1");
    EXPECT_EQ(all[1]["limit"], 0.5);
    EXPECT_EQ(all[1]["utc"], 500);
    EXPECT_EQ(all[1]["kind"], "low");
}

} // namespace
