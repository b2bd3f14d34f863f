/*
 * Checks calendar arithmetic, the fake and the real clock, and the reading of integers stored as
 * text. The calendar cases run both ways, from day number to date and back. The clock tests cover
 * a sleep that completes and one cut short by a stop request.
 */
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(Civil, KnownDatesAndDaysOfWeek)
{
    struct Case {
        int y, m, d;
        std::int64_t days;
        int dayOfWeek;
    };
    // Day numbers from an independent calendar: 1970-01-01 is day 0, a Thursday.
    const Case cases[] = {
        {1970, 1, 1, 0, 4},
        {2000, 3, 1, 11017, 3},
        {2024, 2, 29, 19782, 4},
        {2026, 3, 5, 20517, 4},
        {1899, 12, 30, -25569, 6},
        {2100, 3, 1, 47541, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days);
        // 3723004 ms is 1 h 2 min 3 s 4 ms (3600000 + 120000 + 3000 + 4). For 1899 the day part is
        // negative, and the time must still count forward from midnight.
        const LocalDateTime t = civilFromMilliseconds(c.days * 86400000 + 3723004);
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.m);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.dayOfWeek, c.dayOfWeek);
        EXPECT_EQ(t.hour, 1);
        EXPECT_EQ(t.minute, 2);
        EXPECT_EQ(t.second, 3);
        EXPECT_EQ(t.millisecond, 4);
        EXPECT_EQ(millisecondsFromCivil(t), c.days * 86400000 + 3723004);
    }
}

TEST(FakeClock, SleepAdvancesThroughMidnightAndLeapDay)
{
    FakeClock clock;
    clock.set(2024, 2, 28, 23, 59, 59, 900);
    const auto mono0 = clock.monotonicNow();
    // 23:59:59.900 plus 200 ms is 00:00:00.100 on 29 February, as 2024 is a leap year.
    EXPECT_TRUE(clock.sleepFor(200ms));
    LocalDateTime t = clock.now();
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.secondsOfDay(), 0);
    EXPECT_EQ(t.millisecond, 100);
    EXPECT_EQ(clock.monotonicNow() - mono0, 200ms);
    EXPECT_EQ(clock.slept(), 200ms);

    std::stop_source stop;
    stop.request_stop();
    // The stop was requested beforehand, so the sleep gives false and the time stays at 100 ms.
    EXPECT_FALSE(clock.sleepFor(1000ms, stop.get_token()));
    EXPECT_EQ(clock.now().millisecond, 100);
}

TEST(SystemClock, SleepWakesEarlyOnStop)
{
    SystemClock clock;
    std::stop_source stop;
    // Declared after stop, so the thread is joined before the stop source it refers to is
    // destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.sleepFor(10s, stop.get_token()));
    // The stop comes after about 20 ms; 5 s leaves room for a slow machine yet is well below the
    // full 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(clock.sleepFor(1ms));
}

TEST(Settings, IntegersAreParsedFromAnyWriterText)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Blanks around the number and a sign are accepted; trailing letters, a fraction or a value
    // beyond 64 bits give nullopt.
    const Case cases[] = {
        {"30", 30}, {" 30 ", 30}, {"-5", -5}, {"+7", 7}, {"", std::nullopt},
        {"12a", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    MemorySettings s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        s.writeString("T_period", c.text);
        EXPECT_EQ(s.readInt("T_period"), c.value);
    }
    EXPECT_EQ(s.readInt("BaudRate", 1), 1);
    EXPECT_EQ(s.readString("ComPort", ""), "");
    s.writeInt("BaudRate", 9600);
    EXPECT_EQ(s.readInt("BaudRate", 1), 9600);
    EXPECT_EQ(s.readString("BaudRate", ""), "9600");
}
