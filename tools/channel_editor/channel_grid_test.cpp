/*
 * Checks which texts textCellRefusal turns away, using a table of cases, and then how a
 * ChannelGrid with one default row treats a refused text, fractional numbers and row deletion, all
 * without a file.
 */
#include "tools/channel_editor/channel_grid.h"

#include <gtest/gtest.h>

namespace {

using kanavel::textCellRefusal;

TEST(TextCellRefusal, RefusesWhatWouldNotReadBackAndNamesTheCharacter)
{
    struct Case {
        int column;
        const char* text;
        const char* named; // nullptr: accepted
    } const cases[] = {
        {kanavel::kCode, "P101", nullptr},
        {kanavel::kCode, "P\\101", "\"\\\""},
        {kanavel::kCode, "P/1(2)", nullptr},       // ends before the name's delimiter
        {kanavel::kName, "Давление в коллекторе", nullptr},
        {kanavel::kName, "Расход/час", "\"/\""},
        {kanavel::kName, "A\\B(C)", nullptr},
        {kanavel::kUnit, "м3/ч", nullptr},          // read whole: "(" is searched after the name's "/"
        {kanavel::kUnit, "кгс(см2)", "\"(\""},
        {kanavel::kUnit, "°C", nullptr},              // U+00B0 is in code page 1251
        {kanavel::kCode, "P1\n", "Перевод строки"},
        {kanavel::kName, "a\rb", "Перевод строки"},
        {kanavel::kName, "клапан ✓", "\"✓\""},
        {kanavel::kUnit, "m³", "\"³\""},
        {kanavel::kKind, "d/\\(", nullptr},         // only code, name and unit are checked
    };
    for (const Case& c : cases) {
        const std::string refusal = textCellRefusal(c.column, c.text);
        // Accepted texts must give an exactly empty refusal, since setText takes an empty string
        // as leave to store.
        if (!c.named) {
            EXPECT_EQ(refusal, "") << c.text;
        } else {
            // Only a fragment is looked for, so the wording may change as long as the quoted
            // character, or the mention of a line break, stays.
            EXPECT_NE(refusal.find(c.named), std::string::npos) << c.text << ": " << refusal;
        }
    }
}

TEST(ChannelGrid, RefusedTextLeavesTheCellAndNumbersTruncateWhereWhole)
{
    kanavel::ChannelGrid grid;
    grid.addRow();
    EXPECT_FALSE(grid.setText(0, kanavel::kName, "a/b").empty());
    // The name is still the one addRow gave, which shows that the refused text was not stored.
    EXPECT_EQ(grid.cellText(0, kanavel::kName), "NEW EMPTY");

    grid.setNumber(0, kanavel::kDeviceAddress, 12.9);
    grid.setNumber(0, kanavel::kScaleLow, -12.5);
    EXPECT_EQ(grid.cellText(0, kanavel::kDeviceAddress), "12");
    EXPECT_EQ(grid.cellText(0, kanavel::kScaleLow), "-12.5");
    // Index 1 is just past the only row; the refusal must leave row 0 for the next deletion.
    EXPECT_FALSE(grid.deleteRow(1));
    EXPECT_TRUE(grid.deleteRow(0));
    EXPECT_EQ(grid.rowCount(), 0);
}

} // namespace
