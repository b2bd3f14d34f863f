// Damaged and hostile channel base and display files: every reader takes them
// without a crash or a read outside the input (run under ASan and UBSan).
#include "formats/channel_base.h"
#include "formats/cp1251.h"
#include "formats/display_file.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace formats;

namespace {

// Feeds damaged text to the channel base and display readers and checks the bounds their results
// must keep. Two builder functions return named byte strings; the tests write them to a file in a
// scratch directory or parse them in memory. Damage is expected to give a successful load with
// bounded, valid UTF-8 content, so the broad tests check limits and not what the junk was read as.
// The narrower tests look a case up by its name text, so renaming a case there breaks them.
struct Hostile {
    const char* what;
    std::string bytes;
};

// A literal with its NUL bytes.
template <std::size_t N>
std::string bytes(const char (&s)[N])
{
    // N counts the closing NUL of the literal, so N - 1 drops that one and keeps those inside.
    // Built from a plain pointer, the string would stop at the first NUL, and the channel base
    // case would shrink to the two bytes "P1".
    return std::string(s, N - 1);
}

// The standard fixes the output of mt19937 for a given seed, so a failing junk case comes back
// with the same bytes on every run.
std::string junk(unsigned seed, std::size_t n)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::vector<Hostile> hostileChannelBases()
{
    const std::string good = "P1\\Давление/кПа(0.000,250.000)20.000;230.000[10.000|240.000]R>0<1#1$4096:1~a~свойство~2~3~WORD";
    return {
        {"only delimiters", "\\/(,);[|]><#$:~~~~~\r\r\n~~~~\n::::$$$$\n"},
        {"every field missing in turn",
         [&] {
             std::string s;
             // Adds every prefix of the good line as a line of its own, from the empty one at k =
             // 0 to the whole line at k = good.size(). The cuts go by byte, so some split a
             // two-byte Cyrillic letter and leave half of it before the line feed.
             for (std::size_t k = 0; k <= good.size(); ++k)
                 s += good.substr(0, k) + "\n";
             return s;
         }()},
        {"a 1 MB line", std::string(1 << 20, 'A') + "\\" + std::string(1 << 20, '/') + "\n"},
        {"a 1 MB line of digits", "X\\n/u(" + std::string(1 << 20, '9') + "," + std::string(1 << 20, '1') + ")\n"},
        {"NUL bytes", bytes("P1\0\\N\0/u(1\0,2)\0\n\0\0\0\n")},
        {"binary junk", junk(1, 64 * 1024)},
        {"junk with line ends", [] {
             std::string s = junk(2, 32 * 1024);
             // Line feeds at 0, 37, 74 and so on leave no line longer than 36 bytes, so the
             // readers meet many short junk lines.
             for (std::size_t i = 0; i < s.size(); i += 37)
                 s[i] = '\n';
             return s;
         }()},
        {"lone CRs", "\r\r\r\rP1\\n\r/u\r\r"},
        {"a UTF-8 file", good + "\nT1\\Температура/°C(0,100)0;1[0|1]R>0<1#1$1:0~a\n"},
        {"huge numbers", "X\\n/u(1e999999,-1e999999)nan;inf[0x1p3|1e-99999]R>0<99999999999999999999#-99999999999#1$1:-300~d\n"},
        {"many lines", std::string(100000, '\n')},
    };
}

std::vector<Hostile> hostileDisplays()
{
    return {
        {"count of 100000", "#Display\r\n$1024\r\nC:100000\r\nI:" + [] {
             // The list really holds 100000 numbers, 0 to 99999, so only the reader's capacity can
             // stop the storing. The next case gives the same count with just two numbers behind
             // it.
             std::string s;
             for (int k = 0; k < 100000; ++k)
                 s += std::to_string(k) + ";";
             return s;
         }() + "\r\nD:big\r\n"},
        {"count of 100000 with a short line", "#Display\r\n$1024\r\nC:100000\r\nI:1;2\r\nD:x\r\n"},
        {"count of -5", "#Display\r\n$1024\r\nC:-5\r\nI:1;2;3;\r\nD:x\r\n"},
        {"block cut after line 1", "#Display"},
        {"block cut after line 3", "#Display\r\n$0\r\nC:8\r\n"},
        {"block cut after line 4", "#Display\r\n$0\r\nC:8\r\nI:1;2;3;4;5;6;7;8;"},
        {"short lines", "#Display\n$\nC\nI\nD\n#Display\n\n\n\n\n"},
        {"NUL bytes", bytes("#Display\n$5\0\nC:3\0\nI:1;\0;2;\nD:\0a\n")},
        {"binary junk", junk(3, 64 * 1024)},
        {"junk after a good start", "#Display\n$0\nC:8\nI:" + junk(4, 4096) + "\nD:" + junk(5, 4096)},
        {"a 1 MB positions line", "#Display\r\n$0\r\nC:42\r\nI:" + std::string(1 << 20, ';') + "\r\nD:x\r\n"},
        {"a 1 MB name", "#Display\r\n$0\r\nC:1\r\nI:1;\r\nD:" + std::string(1 << 20, 'n') + "\r\n"},
        {"a UTF-8 file", "#Display\n$0\nC:2\nI:0;1;\nD:Давление и температура\n"},
        {"numbers out of range", "#Display\n$99999999999\nC:99999999999\nI:99999999999;-99999999999;\nD:x\n"},
    };
}

} // namespace

TEST(HostileInput, ChannelBaseReadersStayInsideTheInput)
{
    testing_support::ScratchDir dir;
    for (const Hostile& h : hostileChannelBases()) {
        SCOPED_TRACE(h.what);
        dir.write("chanel.bas", h.bytes);
        const StationChannelBase station = readStationChannelBase(dir.file("chanel.bas"));
        ASSERT_TRUE(station.ok()) << station.error;
        EXPECT_LE(station.channels.size(), static_cast<std::size_t>(kStationChannelLimit));
        for (const StationChannel& c : station.channels) {
            EXPECT_TRUE(isValidUtf8(c.code));
            EXPECT_TRUE(isValidUtf8(c.name));
            EXPECT_TRUE(isValidUtf8(c.unit));
        }
        const ChannelRows rows = readChannelRows(dir.file("chanel.bas"));
        ASSERT_TRUE(rows.ok());
        // One row is expected for each line of the decoded text, blank and damaged lines included;
        // unlike the two channel lists, the rows are held to no fixed limit here.
        EXPECT_EQ(rows.rows.size(), splitLines(decodeTextFile(h.bytes)).size());
        for (const ChannelRow& r : rows.rows)
            EXPECT_TRUE(r.kind == "a" || r.kind == "d");
        encodeChannelRows(rows.rows); // may refuse a CR inside a text, must not crash
        const ChannelList list = readChannelList(dir.file("chanel.bas"));
        EXPECT_LE(list.channels.size(), static_cast<std::size_t>(kEditorChannelLimit));
    }
}

TEST(HostileInput, UtfEightChannelBaseIsReadAsUtfEight)
{
    const auto cases = hostileChannelBases();
    // The name is a bare pointer, so it is wrapped in a std::string to compare the text and not
    // the addresses.
    const auto it = std::find_if(cases.begin(), cases.end(), [](const Hostile& h) { return std::string(h.what) == "a UTF-8 file"; });
    ASSERT_NE(it, cases.end());
    const std::vector<StationChannel> c = parseStationChannelBase(decodeTextFile(it->bytes));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "Давление");
    // The degree sign is the bytes C2 B0 in UTF-8. Taken for CP1251 they would be two characters
    // and the unit would read "В°C", so this catches a wrong choice of encoding.
    EXPECT_EQ(c[1].unit, "°C");
}

TEST(HostileInput, DisplayReaderNeverStoresBeyondItsCapacity)
{
    testing_support::ScratchDir dir;
    for (const Hostile& h : hostileDisplays()) {
        for (const int capacity : {kStationScreenCapacity, kEditorScreenCapacity}) {
            SCOPED_TRACE(std::string(h.what) + ", capacity " + std::to_string(capacity));
            dir.write("display.dat", h.bytes);
            const DisplayLoad r = readDisplayFile(dir.file("display.dat"), capacity);
            ASSERT_TRUE(r.ok()) << r.error;
            for (const CDisplayScreen& s : r.screens) {
                // The positions vector has the full capacity whatever the file says; slotCount
                // tells how much of it is in use, and even a count of -5 must come out within 0
                // and the capacity.
                EXPECT_EQ(s.positions.size(), static_cast<std::size_t>(capacity));
                EXPECT_GE(s.slotCount, 0);
                EXPECT_LE(s.slotCount, capacity);
                EXPECT_TRUE(isValidUtf8(s.name));
            }
            // What was read writes back and reads again to the same set.
            const DisplayLoad again = parseDisplayText(formatDisplayText(r.screens), capacity);
            // Fatal on purpose: the loop below indexes both sets with the same i.
            ASSERT_EQ(again.screens.size(), r.screens.size());
            for (std::size_t i = 0; i < r.screens.size(); ++i) {
                EXPECT_EQ(again.screens[i].number, r.screens[i].number);
                EXPECT_EQ(again.screens[i].positions, r.screens[i].positions);
            }
        }
    }
}

TEST(HostileInput, DisplayDamageIsReportedAsWarnings)
{
    const auto cases = hostileDisplays();
    const auto find = [&](const char* what) {
        for (const Hostile& h : cases)
            if (std::string(h.what) == what)
                return h.bytes;
        // ADD_FAILURE is used because the ASSERT macros return nothing and so cannot stand in a
        // lambda that returns a string.
        ADD_FAILURE() << what;
        return std::string();
    };
    DisplayLoad r = parseDisplayText(find("count of 100000"), 42);
    ASSERT_EQ(r.screens.size(), 1u);
    // With capacity 42 the last slot is index 41 and holds the number 41. The rest of the 100000
    // are dropped with a single warning, and the name line after them is still found.
    EXPECT_EQ(r.screens[0].positions[41], 41);
    EXPECT_EQ(r.screens[0].name, "big");
    EXPECT_EQ(r.warnings.size(), 1u);
    // A block is five lines, from "#Display" to "D:". Each of these ends before the fifth, so it
    // must give no screen at all and one warning, not a half-filled screen.
    for (const char* cut : {"block cut after line 1", "block cut after line 3", "block cut after line 4"}) {
        SCOPED_TRACE(cut);
        r = parseDisplayText(find(cut), 30);
        EXPECT_TRUE(r.screens.empty());
        EXPECT_EQ(r.warnings.size(), 1u);
    }
    // Decoded first because the parser is given text, not file bytes; the cases above are plain
    // ASCII and need no decoding.
    r = parseDisplayText(decodeTextFile(find("a UTF-8 file")), 30);
    ASSERT_EQ(r.screens.size(), 1u);
    EXPECT_EQ(r.screens[0].name, "Давление и температура");
}
