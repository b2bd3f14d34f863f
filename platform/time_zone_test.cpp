/*
 * Checks the conversions between local time and UTC, the zone's name and the fake clock's zoned
 * time. The conversions take the zone from the process and not as an argument, so a ZoneGuard for
 * the wanted zone is created before each of them. The named zones must be present in the system's
 * zone database.
 */
#include "platform/fake_clock.h"
#include "platform/time_zone.h"
#include "testing/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using testing_support::ZoneGuard;

// Sets the date and time fields only; the day of the week is not worked out here.
LocalDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    LocalDateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

} // namespace

// The expected moments come from date(1) with the same zones.
TEST(TimeZone, LocalToUtcAcrossTheChangesOfTheYear)
{
    struct Case {
        const char* zone;
        LocalDateTime local;
        // In seconds, while the functions under test take milliseconds, hence the factor 1000
        // below. The offset beside it is the one in force at that moment, which in the spring case
        // differs from the +01:00 used to read the local time.
        std::int64_t utc;
        const char* offset;
    };
    const Case cases[] = {
        {"Europe/Berlin", at(2026, 7, 1, 12, 0, 0), 1782900000, "+02:00"},
        // The repeated autumn hour: the later (standard time) reading.
        {"Europe/Berlin", at(2026, 10, 25, 2, 30, 0), 1792891800, "+01:00"},
        // The hour skipped in spring: read with the offset before the skip.
        {"Europe/Berlin", at(2026, 3, 29, 2, 30, 0), 1774747800, "+02:00"},
        {"Europe/Moscow", at(2026, 12, 18, 20, 34, 36), 1797615276, "+03:00"},
        {"Asia/Kathmandu", at(2026, 1, 1, 0, 0, 0), 1767204900, "+05:45"},
        {"America/New_York", at(2026, 1, 1, 0, 0, 0), 1767243600, "-05:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
        ZoneGuard zone(c.zone);
        EXPECT_EQ(utcFromLocal(c.local), c.utc * 1000);
        EXPECT_EQ(utcOffsetText(utcOffsetAt(c.utc * 1000)), c.offset);
        const LocalDateTime back = localFromUtc(c.utc * 1000);
        // A skipped time does not survive the round trip: 02:30 read at +01:00 is 01:30 UTC, and
        // at that moment the clocks already show 03:30, or 12600 s into the day.
        EXPECT_EQ(back.secondsOfDay(), c.local.hour == 2 && c.local.month == 3 ? 3 * 3600 + 1800 : c.local.secondsOfDay());
        EXPECT_EQ(timeZoneName(), std::optional<std::string>(c.zone));
    }
}

TEST(TimeZone, ARuleInsteadOfAZoneNamesNone)
{
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(timeZoneName(), std::nullopt);
    // The C library applies the rule though it names no zone file: noon on 1 July at +02:00 is
    // 10:00 UTC.
    EXPECT_EQ(utcFromLocal(at(2026, 7, 1, 12, 0, 0)), 1782900000LL * 1000);
}

TEST(FakeClock, RunInUtcRepeatsTheLocalHourAtTheEndOfSummerTime)
{
    ZoneGuard zone("Europe/Berlin");
    FakeClock clock;
    clock.setUtc(1792889940LL * 1000); // 02:59:00 CEST
    const ZonedDateTime before = clock.zonedNow();
    EXPECT_TRUE(before.local.sameDate(at(2026, 10, 25, 0, 0, 0)));
    EXPECT_EQ(before.local.secondsOfDay(), 2 * 3600 + 59 * 60);
    EXPECT_EQ(before.utcOffset(), 7200);
    // From 00:59 to 01:01 UTC, across the change at 01:00 UTC, so the local clock goes from 02:59
    // back to 02:01.
    clock.advance(2min);
    const ZonedDateTime after = clock.zonedNow();
    EXPECT_EQ(after.local.secondsOfDay(), 2 * 3600 + 60);
    // 25 October 2026 is a Sunday, which counts as day 0.
    EXPECT_EQ(after.local.dayOfWeek, 0);
    EXPECT_EQ(after.utcOffset(), 3600);
    EXPECT_EQ(after.utcSeconds() - before.utcSeconds(), 120);
    // Set by its local time, a clock in UTC takes the later reading.
    clock.set(at(2026, 10, 25, 2, 30, 0));
    // 02:30 at +01:00 is 01:30 UTC; the earlier reading would give 3600 less, 1792888200.
    EXPECT_EQ(clock.zonedNow().utcSeconds(), 1792891800);
}

TEST(FakeClock, LocalClockGivesTheZonesUtc)
{
    ZoneGuard zone("Europe/Moscow");
    FakeClock clock(at(2026, 12, 18, 20, 34, 36));
    EXPECT_EQ(clock.zonedNow().utcSeconds(), 1797615276);
    EXPECT_EQ(clock.zonedNow().utcOffset(), 10800);
}
