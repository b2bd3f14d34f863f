/*
 * Runs checkSetpoint over two tables, one of texts that must yield a given number and one of texts
 * that must be refused with a given reason. The reasons are matched as fragments, so the rest of a
 * message may be reworded.
 */
#include "indicators/setpoint_entry.h"

#include <gtest/gtest.h>

namespace indicators {
namespace {

TEST(SetpointEntry, AcceptedValues)
{
    struct Case {
        const char* text;
        double low, high;
        int decimals;
        double value;
    };
    // Both bounds are inclusive, as 100 in a range of 0 to 100 shows. The values are exact in
    // binary or are parsed to the same double as the literal, so they can be compared without a
    // tolerance.
    const Case cases[] = {
        {"12.5", 0, 100, 1, 12.5},
        {"12,5", 0, 100, 1, 12.5},
        {" 7 ", 0, 100, 0, 7},
        {"100", 0, 100, 0, 100},
        {"0.00", 0, 100, 2, 0},
        {"+3", -10, 10, 0, 3},
        {"-0", -10, 10, 0, 0},
        {"50", 100, 0, 0, 50}, // range given high to low
        {".5", 0, 1, 1, 0.5},
    };
    for (const Case& c : cases) {
        const SetpointEntry e = checkSetpoint(c.text, c.low, c.high, c.decimals);
        // Stops the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(e.value.has_value()) << c.text << ": " << e.error;
        EXPECT_EQ(*e.value, c.value) << c.text;
        EXPECT_TRUE(e.error.empty());
    }
}

TEST(SetpointEntry, RefusedValuesSayWhy)
{
    struct Case {
        const char* text;
        double low, high;
        int decimals;
        const char* reason;
    };
    // The other limits are kept wide so that one rule decides: 1e3 would lie within 0 to 10000,
    // and 1.2.3 is allowed three decimals, so both fail on their form. The reversed range 100 to 0
    // is still reported low to high.
    const Case cases[] = {
        {"100.1", 0, 100, 1, "от 0.0 до 100.0"},
        {"-1", 0, 100, 0, "от 0 до 100"},
        {"101", 100, 0, 0, "от 0 до 100"},
        {"12.55", 0, 100, 1, "не более 1"},
        {"12.5", 0, 100, 0, "целым"},
        {"", 0, 100, 0, "Введите"},
        {"   ", 0, 100, 0, "Введите"},
        {"abc", 0, 100, 0, "числом"},
        {"-", 0, 100, 0, "числом"},
        {".", 0, 100, 1, "числом"},
        {"1e3", 0, 10000, 0, "числом"},
        {"1.2.3", 0, 100, 3, "числом"},
    };
    for (const Case& c : cases) {
        const SetpointEntry e = checkSetpoint(c.text, c.low, c.high, c.decimals);
        EXPECT_FALSE(e.value.has_value()) << c.text;
        EXPECT_NE(e.error.find(c.reason), std::string::npos) << c.text << ": " << e.error;
    }
}

} // namespace
} // namespace indicators
