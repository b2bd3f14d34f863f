// The API's reads over a month of one station: 30 days of compacted hours of
// 17 channels at a period of 1 s, and a 31st day still raw (every hour
// dirty). Times the handlers as the server runs them (request parsed, store
// read, body made): /api/day of a compacted and of a raw day, /api/range over
// the 30 days. Targets: /api/day within 20 ms, /api/range over 30 days
// within 50 ms.
#include "central/http_api.h"
#include "central/store_sql_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace central;
using central::testing::StoreBuilder;
using Clock = std::chrono::steady_clock;

// Seconds the station's local time is ahead of UTC: its midnight comes 10 800 s before midnight
// UTC.
constexpr int kOffset = 3 * 3600;
constexpr int kDays = 30;
// With 100 samples the p99 index is 100 × 99 / 100 = 99, the last one, so p99 equals max and a
// single slow request decides the verdict.
constexpr int kRequests = 100;

struct Figures {
    double median, p99, max;
};

template <class F>
Figures timeRequests(int n, F&& request)
{
    // Needs n of at least 1, since median and max are taken from the samples. The request gets its
    // index i, so the caller can vary what it asks for.
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        request(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The median is the upper of the two middle samples when n is even: ms[50] of 100.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

void report(const char* what, const Figures& f, double target)
{
    // Judged by p99, not by the median. A missed target is only printed: main still returns 0.
    std::printf("%-40s median %7.2f ms  p99 %7.2f ms  max %7.2f ms  (target %.0f ms: %s)\n", what, f.median, f.p99,
                f.max, target, f.p99 <= target ? "met" : "MISSED");
}

} // namespace

int main()
{
    testing_peers::PostgresCluster cluster(false);
    if (!cluster.start()) {
        std::fprintf(stderr, "could not start the cluster: %s\n", cluster.log().c_str());
        return 1;
    }
    const std::string db = "bench";
    cluster.execute("CREATE DATABASE " + db);
    cluster.execute(central::testing::schemaText(), db);
    // The role joins central_reader, which must exist by now, so this comes after the schema.
    cluster.execute("CREATE ROLE bench_reader LOGIN IN ROLE central_reader", db);

    StoreBuilder store(cluster.connection(db));
    const int st = store.station("k1", "Котельная 1");
    std::vector<std::string> codes;
    // The insert below spells out the same 17 codes as an array literal; the two lists have to
    // change together, or requests ask for channels without hours.
    for (int i = 1; i <= 17; ++i)
        codes.push_back("C" + std::to_string(i));
    store.version(st, 1, 1, kOffset, codes);

    const Day first{2027, 1, 1};
    const auto t0 = Clock::now();
    // The days are 1 to 30 January 2027, so the call repeats for the same month. It comes before
    // the insert, which writes 30 × 24 × 17 = 12 240 rows. Each row holds 3600 values, but hour 23
    // holds 3601, which makes 86 401 a day.
    for (int d = 0; d < kDays; ++d) {
        const Day day = central::testing::dayOf(central::testing::epochDay(first) + d);
        store.monthPartition(day);
    }
    // The hours made in the server: a slow wave per channel, lo/hi around it.
    store.db().exec(
        "INSERT INTO hours (station_id, day, hour, code, period, first_slot, first_utc, vals, lo, hi) "
        "SELECT $1::int, d::date, h, c.code, 1, h * 3600, "
        "  (extract(epoch FROM d) - $2::int)::bigint + h * 3600, "
        "  (SELECT array_agg((50 + 40 * sin((h * 3600 + i) / 900.0 + c.k))::real ORDER BY i) "
        "     FROM generate_series(0, CASE WHEN h = 23 THEN 3600 ELSE 3599 END) i), "
        "  (SELECT array_agg((49 + 40 * sin((h * 3600 + m * 60) / 900.0 + c.k))::real ORDER BY m) "
        "     FROM generate_series(0, 59) m), "
        "  (SELECT array_agg((51 + 40 * sin((h * 3600 + m * 60) / 900.0 + c.k))::real ORDER BY m) "
        "     FROM generate_series(0, 59) m) "
        "FROM generate_series($3::date, $3::date + ($4::int - 1), interval '1 day') d, generate_series(0, 23) h, "
        "  unnest($5::text[]) WITH ORDINALITY c(code, k)",
        {std::to_string(st), std::to_string(kOffset), "2027-01-01", std::to_string(kDays),
         "{C1,C2,C3,C4,C5,C6,C7,C8,C9,C10,C11,C12,C13,C14,C15,C16,C17}"});
    // 31 January, the day right after the compacted ones, so that a range can run from those into
    // this one.
    const Day rawDay = central::testing::dayOf(central::testing::epochDay(first) + kDays);
    // The UTC second of local midnight: epochDay * 86400 is midnight UTC, and the station's day
    // begins three hours earlier.
    const std::int64_t rawMidnight = central::testing::epochDay(rawDay) * 86400 - kOffset;
    // A sawtooth from 50 to 89, shifted by one slot per channel: slot 45 of channel index 2 gives
    // 50 + 47 % 40 = 57.
    store.slots(st, rawDay, 1, 0, 86401, rawMidnight, [](std::int64_t s, std::size_t j) {
        return static_cast<float>(50 + (s + static_cast<std::int64_t>(j)) % 40);
    });
    // Gives the planner statistics of the freshly filled tables; without them it would plan the
    // timed queries on default guesses. Its time is part of the fill time printed next.
    store.db().exec("ANALYZE");
    std::printf("filled %d days of hours and 1 raw day of 17 channels in %.1f s\n", kDays,
                std::chrono::duration<double>(Clock::now() - t0).count());

    // The handlers read as bench_reader, while the filling went through the cluster's default
    // connection. A query that needs more rights than central_reader has fails here.
    ReaderPool pool(cluster.connection(db, "bench_reader"), 4);
    FleetState fleet(std::chrono::seconds(30));
    const ApiContext context{fleet, pool, "", [] { return std::string("subscribed"); }, [] { return std::int64_t(0); }};
    // Fills the Request directly and calls handleApi in this process, so the times hold no socket
    // traffic and no splitting of a query string.
    auto call = [&](const std::string& path, std::multimap<std::string, std::string> params) {
        Request r;
        r.path = path;
        r.params = std::move(params);
        const auto answer = handleApi(context, r);
        // Ends the run at once, so that a quick error answer never counts as a fast request.
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "%s failed: %s\n", path.c_str(), answer ? answer->body.c_str() : "no answer");
            std::exit(1);
        }
        return answer->body.size();
    };
    auto dayText = [](Day d) { return central::testing::dayText(d); };

    // Made outside timeRequests: the cost of connecting would otherwise land in the first sample
    // and so in max and p99.
    call("/api/day", {{"station", "k1"}, {"code", "C1"}, {"day", "2027-01-01"}}); // the first connection
    report("/api/day, compacted day (86401 slots)", timeRequests(kRequests, [&](int i) {
               const Day d = central::testing::dayOf(central::testing::epochDay(first) + i % kDays);
               // 30 days and 17 codes have no common factor, so a pair of day and code returns
               // only after 510 requests: all 100 here differ.
               call("/api/day", {{"station", "k1"}, {"code", codes[static_cast<std::size_t>(i) % 17]}, {"day", dayText(d)}});
           }), 20);
    report("/api/day, raw day, every hour dirty", timeRequests(kRequests, [&](int i) {
               // Only the code changes, so each channel of the raw day is asked for five or six
               // times.
               call("/api/day", {{"station", "k1"}, {"code", codes[static_cast<std::size_t>(i) % 17]}, {"day", dayText(rawDay)}});
           }), 20);
    const std::int64_t from = central::testing::epochDay(first) * 86400 - kOffset;
    // The local midnight that ends 30 January, 2 592 000 s after from.
    const std::int64_t to = from + kDays * 86400;
    // Split evenly, 30 days give 2592 s a bucket for 1000 buckets and about 259 s for 10000.
    for (const char* buckets : {"1000", "10000"}) {
        const std::string what = std::string("/api/range, 30 days, ") + buckets + " buckets";
        report(what.c_str(), timeRequests(kRequests, [&](int i) {
                   call("/api/range", {{"station", "k1"}, {"code", codes[static_cast<std::size_t>(i) % 17]},
                                       {"from", std::to_string(from)}, {"to", std::to_string(to)}, {"buckets", buckets}});
               }), 50);
    }
    // The 30 days up to the end of the raw day: 29 compacted, one all dirty.
    report("/api/range, 30 days to a raw day", timeRequests(kRequests, [&](int i) {
               // Both ends move on by one day, to 2 January up to the end of the 31st. Without
               // "buckets" the handler uses its own default.
               call("/api/range", {{"station", "k1"}, {"code", codes[static_cast<std::size_t>(i) % 17]},
                                   {"from", std::to_string(from + 86400)}, {"to", std::to_string(to + 86400)}});
           }), 50);
    // Ten requests, for 1 to 10 January. Index 10 × 99 / 100 = 9 is again the slowest, which is
    // held against 1000 ms.
    report("/api/day.csv, compacted day, 17 columns", timeRequests(10, [&](int i) {
               const Day d = central::testing::dayOf(central::testing::epochDay(first) + i % kDays);
               call("/api/day.csv", {{"station", "k1"}, {"day", dayText(d)}});
           }), 1000);
    return 0;
}
