/*
 * Checks that display screens survive the trip between memory, UTF-8 text and the code page 1251
 * file, and that damaged or odd text is read by fixed rules. Literal blocks pin the exact bytes,
 * while parsing and formatting are also run against each other. The editing tests build sets with
 * addScreen and deleteScreen and check the number, which packs kind × 256 + index and so must stay
 * dense and below 256 within a kind. The last test checks that a refused save leaves the old file
 * alone.
 */
#include "formats/display_file.h"

#include "formats/cp1251.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

using namespace formats;

namespace {

// Number 512 is 2 × 256 + 0, the first screen of kind 2, whose pages take 16 slots.
const char* const kBlock = "#Display\r\n"
                           "$512\r\n"
                           "C:16\r\n"
                           "I:0;1;2;3;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;\r\n"
                           "D:EMPTY0\r\n";

// The values go in exactly as given and need not agree with the count, which lets the tests build
// short, overlong and malformed position lines.
std::string block(int number, int count, const std::string& values, const std::string& name)
{
    return "#Display\r\n$" + std::to_string(number) + "\r\nC:" + std::to_string(count) + "\r\nI:" + values
           + "\r\nD:" + name + "\r\n";
}

} // namespace

TEST(DisplayFile, FiveLineBlockWrittenAndReadByteExact)
{
    ScreenSet set;
    ASSERT_EQ(addScreen(set, 2), 0u);
    for (int k = 0; k < 4; ++k)
        set[0].positions[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(formatDisplayText(set), kBlock);

    testing_support::ScratchDir dir;
    ASSERT_EQ(writeDisplayFile(set, dir.file("display.dat")), "");
    EXPECT_EQ(dir.read("display.dat"), kBlock);

    // The same file is read with both capacities: positions always has the reader's capacity,
    // while slotCount stays at the 16 listed. Slots 16 and up are filled with -1.
    for (const int capacity : {kStationScreenCapacity, kEditorScreenCapacity}) {
        SCOPED_TRACE(capacity);
        const DisplayLoad r = readDisplayFile(dir.file("display.dat"), capacity);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.warnings.empty());
        ASSERT_EQ(r.screens.size(), 1u);
        const CDisplayScreen& s = r.screens[0];
        EXPECT_EQ(s.number, 512);
        EXPECT_EQ(s.kind(), 2);
        EXPECT_EQ(s.index(), 0);
        EXPECT_EQ(s.slotCount, 16);
        EXPECT_EQ(s.name, "EMPTY0");
        ASSERT_EQ(s.positions.size(), static_cast<std::size_t>(capacity));
        EXPECT_EQ(s.positions[3], 3);
        EXPECT_EQ(s.positions[4], -1);
        EXPECT_EQ(s.positions[static_cast<std::size_t>(capacity) - 1], -1);
    }
}

TEST(DisplayFile, ReadingEdgeCases)
{
    EXPECT_TRUE(parseDisplayText("", 30).screens.empty());

    // A blank line between blocks ends reading.
    DisplayLoad r = parseDisplayText(block(0, 1, "5;", "A") + "\r\n" + block(1, 1, "6;", "B"), 30);
    ASSERT_EQ(r.screens.size(), 1u);
    EXPECT_EQ(r.screens[0].name, "A");

    // A count of 0 with "I:", a name line of just "D:", bare LF line ends.
    r = parseDisplayText("#Display\n$1024\nC:0\nI:\nD:\n", 42);
    ASSERT_EQ(r.screens.size(), 1u);
    EXPECT_EQ(r.screens[0].slotCount, 0);
    EXPECT_EQ(r.screens[0].name, "");
    EXPECT_EQ(r.screens[0].positions, std::vector<std::int32_t>(42, -1));

    // A count of 20 is read whole by both readers.
    std::string twenty;
    for (int k = 0; k < 20; ++k)
        twenty += std::to_string(k) + ";";
    for (const int capacity : {30, 42}) {
        // Number 513 is kind 2, index 1. Its page takes 16 slots, yet 20 are kept: the reader
        // limits the count by capacity, not by the kind.
        r = parseDisplayText(block(513, 20, twenty, "Двадцать"), capacity);
        ASSERT_EQ(r.screens.size(), 1u);
        EXPECT_EQ(r.screens[0].slotCount, 20);
        EXPECT_EQ(r.screens[0].positions[19], 19);
        EXPECT_EQ(r.screens[0].positions[20], -1);
        EXPECT_EQ(r.screens[0].name, "Двадцать");
    }

    // A positions line with fewer values than its count: the rest are empty.
    r = parseDisplayText(block(0, 8, "4;5", "x"), 30);
    EXPECT_EQ(r.screens[0].positions[0], 4);
    EXPECT_EQ(r.screens[0].positions[1], 5);
    EXPECT_EQ(r.screens[0].positions[2], -1);

    // Values are C integers: blanks skipped, no digits give 0.
    r = parseDisplayText(block(0, 4, " 7; x;-1;12abc;", "x"), 30);
    EXPECT_EQ(r.screens[0].positions[0], 7);
    EXPECT_EQ(r.screens[0].positions[1], 0);
    EXPECT_EQ(r.screens[0].positions[2], -1);
    EXPECT_EQ(r.screens[0].positions[3], 12);

    // The number keeps its low 16 bits; line 1 is case-sensitive.
    EXPECT_EQ(parseDisplayText(block(65536 + 1027, 0, "", "x"), 30).screens[0].number, 1027);
    EXPECT_TRUE(parseDisplayText("#display\r\n$0\r\nC:0\r\nI:\r\nD:x\r\n", 30).screens.empty());
}

TEST(DisplayFile, CountsBeyondCapacityAreIgnoredAndNoted)
{
    std::string fifty;
    for (int k = 0; k < 50; ++k)
        fifty += std::to_string(k) + ";";
    DisplayLoad r = parseDisplayText(block(1024, 50, fifty, "big"), 42);
    ASSERT_EQ(r.screens.size(), 1u);
    // The count itself is lowered to the capacity, so later code may loop up to slotCount without
    // running past positions. Eight values are dropped, but the screen adds just one warning.
    EXPECT_EQ(r.screens[0].slotCount, 42);
    EXPECT_EQ(r.screens[0].positions.size(), 42u);
    EXPECT_EQ(r.screens[0].positions[41], 41);
    EXPECT_EQ(r.warnings.size(), 1u);

    r = parseDisplayText(block(1024, 50, fifty, "big"), 30);
    EXPECT_EQ(r.screens[0].slotCount, 30);
    EXPECT_EQ(r.screens[0].positions.size(), 30u);
    // A save lists what the screen holds.
    EXPECT_EQ(parseDisplayText(formatDisplayText(r.screens), 42).screens[0].slotCount, 30);

    r = parseDisplayText(block(1024, -5, "1;2;", "neg"), 30);
    EXPECT_EQ(r.screens[0].slotCount, 0);
    // With a count of -5 the values 1 and 2 on the line are not stored either.
    EXPECT_EQ(r.screens[0].positions, std::vector<std::int32_t>(30, -1));
    EXPECT_EQ(r.warnings.size(), 1u);
}

TEST(DisplayFile, SaveAfterLoadWritesTheSameBlocks)
{
    // The numbers run 0, 512, 1, 1800 to show that file order is kept, not sorted. 1800 is 7 × 256
    // + 8, a kind beyond the known seven, and its block still comes back unchanged.
    const std::string text = block(0, 8, "0;1;-1;-1;-1;-1;-1;-1;", "Тренды") + block(512, 16, "2;3;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;", "Столбцы")
                             + block(1, 8, "-1;-1;-1;-1;-1;-1;-1;-1;", "") + block(1800, 2, "9;9;", "kind 7");
    const DisplayLoad r = parseDisplayText(text, 30);
    ASSERT_EQ(r.screens.size(), 4u);
    EXPECT_EQ(formatDisplayText(r.screens), text);
    const EncodedDisplay e = encodeDisplayFile(r.screens);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.bytes, utf8ToCp1251(text).bytes);
    EXPECT_NE(e.bytes.find("D:\xD2\xF0\xE5\xED\xE4\xFB\r\n"), std::string::npos); // "Тренды" in code page 1251
}

TEST(DisplayFile, FindScreenAndScreensOfKind)
{
    ScreenSet set;
    for (int k = 0; k < 4; ++k)
        addScreen(set, 4);
    addScreen(set, 0);
    ASSERT_NE(findScreen(set, 4, 3), nullptr);
    EXPECT_EQ(findScreen(set, 4, 3)->number, 1027);
    EXPECT_EQ(findScreen(set, 4, 3)->name, "EMPTY3");
    EXPECT_EQ(findScreen(set, 4, 4), nullptr);
    EXPECT_EQ(findScreen(set, 1, 0), nullptr);
    EXPECT_EQ(findScreen(set, -1, 0), nullptr);
    // Tab 256 of kind 0 would work out to number 256, which belongs to kind 1, tab 0.
    EXPECT_EQ(findScreen(set, 0, 256), nullptr);
    // The results are positions in the set, not screen numbers: the kind 0 screen was added fifth,
    // so it is found at position 4.
    EXPECT_EQ(screensOfKind(set, 4), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(screensOfKind(set, 0), (std::vector<std::size_t>{4}));
}

TEST(DisplayFile, NumberingOnAddAndDelete)
{
    ScreenSet set;
    addScreen(set, 4);
    EXPECT_EQ(formatDisplayText(set),
              "#Display\r\n$1024\r\nC:30\r\nI:" + [] {
                  std::string s;
                  for (int k = 0; k < 30; ++k)
                      s += "-1;";
                  return s;
              }() + "\r\nD:EMPTY0\r\n");

    set.clear();
    addScreen(set, 0);
    addScreen(set, 0);
    EXPECT_EQ(set[1].number, 1);
    EXPECT_EQ(set[1].name, "EMPTY1");
    EXPECT_EQ(set[1].slotCount, 8);

    const int slots[kPageKinds] = {8, 8, 16, 16, 30, 8, 8};
    for (int k = 0; k < kPageKinds; ++k)
        EXPECT_EQ(pageSlotCount(k), slots[k]);
    // Kinds outside 0 to 6 cannot be added, although the parser keeps a block of kind 7 that it
    // finds in a file.
    EXPECT_FALSE(addScreen(set, 7).has_value());
    EXPECT_FALSE(addScreen(set, -1).has_value());

    set.clear();
    addScreen(set, 2);
    addScreen(set, 3);
    addScreen(set, 2);
    addScreen(set, 2);
    set[3].name = "third";
    // The set holds 512, 768, 513, 514. Removing 513 lowers 514 to 513 so that indexes stay
    // without gaps; its name "third" moves along with it, and 768 of kind 3 keeps its number.
    deleteScreen(set, 2); // number 513
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].number, 512);
    EXPECT_EQ(set[1].number, 768);
    EXPECT_EQ(set[2].number, 513);
    EXPECT_EQ(set[2].name, "third");
    deleteScreen(set, 10);
    EXPECT_EQ(set.size(), 3u);

    // 256 screens fill a kind's numbers; one more would spill into the next kind.
    set.clear();
    for (int n = 0; n < kMaxScreensPerKind; ++n)
        ASSERT_TRUE(addScreen(set, 5).has_value());
    // The last number is 1535; the next, 1536, would already be 6 × 256 + 0, the first screen of
    // kind 6.
    EXPECT_EQ(set.back().number, 5 * 256 + 255);
    EXPECT_FALSE(addScreen(set, 5).has_value());
}

TEST(DisplayFile, WriterRefusesUnstorableNamesAndMissingFileIsNamed)
{
    testing_support::ScratchDir dir;
    ScreenSet set;
    addScreen(set, 1);
    ASSERT_EQ(writeDisplayFile(set, dir.file("display.dat")), "");
    const std::string before = dir.read("display.dat");
    // Code page 1251 has no Ω. The message must contain the character so that the user can tell
    // what to change.
    set[0].name = "Ω";
    EXPECT_NE(writeDisplayFile(set, dir.file("display.dat")).find("Ω"), std::string::npos);
    // A line break would split the name line: a reader would find "b" where the next "#Display"
    // belongs and stop there, losing the blocks after it.
    set[0].name = "a\r\nb";
    EXPECT_NE(writeDisplayFile(set, dir.file("display.dat")), "");
    // Both refusals must happen before the file is touched, so the earlier save is still there
    // byte for byte.
    EXPECT_EQ(dir.read("display.dat"), before);

    const DisplayLoad r = readDisplayFile(dir.file("none.dat"), 42);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.screens.empty());
    EXPECT_NE(r.error.find(dir.file("none.dat")), std::string::npos);
}
