/*
 * Runs the channel base's conversions, splitter, readers and writer on short literal lines and on
 * files in a scratch directory. The same line often goes through the station's reader and the
 * editor's reader, because the two agree on where a line splits but not on what they keep: the
 * station holds clamped numbers and raw text, the editor holds cell texts with fallbacks. One
 * example line and the row that equals it anchor the round trip from row to file bytes, through
 * both readers, and back to the line. Each test that touches the disk makes its own directory, so
 * the tests need no order.
 */
#include "formats/channel_base.h"

#include "formats/cp1251.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace formats;

namespace {

// All twenty fields are filled, and the scale, technological and alarm limits carry three decimals
// as formatFixed3 prints them; otherwise the line could not come back byte for byte from the
// writer. It has no line end.
const std::string kExampleLine =
    "P101\\Давление в коллекторе/кПа(0.000,250.000)20.000;230.000[10.000|240.000]R>0<1#1$4096:1~a~свойство~2~3~WORD";

// The row form of kExampleLine; the two must be changed together. The direction stays at its
// default "R", and decimals 1 in the line is the cell text "'0,0'" here.
ChannelRow exampleRow()
{
    ChannelRow r;
    r.code = "P101";
    r.name = "Давление в коллекторе";
    r.unit = "кПа";
    r.scaleLow = 0;
    r.scaleHigh = 250;
    r.techLow = 20;
    r.techHigh = 230;
    r.alarmLow = 10;
    r.alarmHigh = 240;
    r.archived = true;
    r.deviceAddress = 1;
    r.registerAddress = 4096;
    r.decimals = "'0,0'";
    r.kind = "a";
    r.registerClass = "свойство";
    r.blockNumber = 2;
    r.outputNumber = 3;
    r.dataType = "WORD";
    return r;
}

// Lists the fields by hand, so a field added to ChannelRow goes unchecked until it is added here
// too. Exact comparison of the doubles works because the example's limits are whole numbers, which
// three decimals store without loss.
bool sameRow(const ChannelRow& a, const ChannelRow& b)
{
    return a.code == b.code && a.name == b.name && a.unit == b.unit && a.scaleLow == b.scaleLow
           && a.scaleHigh == b.scaleHigh && a.techLow == b.techLow && a.techHigh == b.techHigh
           && a.alarmLow == b.alarmLow && a.alarmHigh == b.alarmHigh && a.direction == b.direction
           && a.archived == b.archived
           && a.deviceAddress == b.deviceAddress && a.registerAddress == b.registerAddress
           && a.decimals == b.decimals && a.kind == b.kind && a.registerClass == b.registerClass
           && a.blockNumber == b.blockNumber && a.outputNumber == b.outputNumber && a.dataType == b.dataType;
}

} // namespace

TEST(ChannelBase, ExampleLineWrittenByteExactAndReadBackByBothReaders)
{
    testing_support::ScratchDir dir;
    const std::string path = dir.file("chanel.bas");
    ASSERT_EQ(writeChannelRows({exampleRow()}, path), "");
    const std::string bytes = dir.read("chanel.bas");
    // The expected bytes come from utf8ToCp1251 itself, so the literal bytes below pin the
    // encoding independently: five ASCII characters and eight Cyrillic letters of one byte each
    // make the 13 compared.
    EXPECT_EQ(bytes, utf8ToCp1251(kExampleLine).bytes + "\r\r\n");
    // "P101\Давление" in code page 1251, and the line end 0D 0D 0A.
    EXPECT_EQ(bytes.substr(0, 13), "P101\\\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5");
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x0D\x0D\x0A");

    const StationChannelBase station = readStationChannelBase(path);
    ASSERT_TRUE(station.ok());
    ASSERT_EQ(station.channels.size(), 1u);
    const StationChannel& c = station.channels[0];
    EXPECT_EQ(c.code, "P101");
    EXPECT_EQ(c.name, "Давление в коллекторе");
    EXPECT_EQ(c.unit, "кПа");
    EXPECT_EQ(c.scaleLow, 0.0);
    EXPECT_EQ(c.scaleHigh, 250.0);
    EXPECT_EQ(c.techLow, 20.0);
    EXPECT_EQ(c.techHigh, 230.0);
    EXPECT_EQ(c.alarmLow, 10.0);
    EXPECT_EQ(c.alarmHigh, 240.0);
    EXPECT_EQ(c.measured, 1);
    EXPECT_EQ(c.alarmState, 0);
    EXPECT_EQ(c.archived, 1);
    EXPECT_EQ(c.deviceAddress, 1);
    EXPECT_EQ(c.registerAddress, 4096);
    // The station keeps the plain number of field 15, where the editor's row holds a quoted cell
    // text.
    EXPECT_EQ(c.decimals, 1);
    EXPECT_EQ(c.kind, 'a');

    const ChannelRows editor = readChannelRows(path);
    ASSERT_TRUE(editor.ok());
    ASSERT_EQ(editor.rows.size(), 1u);
    EXPECT_TRUE(sameRow(editor.rows[0], exampleRow()));
    // Reading and formatting again must reproduce the line, so opening and saving an unchanged
    // file does not alter such a channel.
    EXPECT_EQ(formatChannelLine(editor.rows[0]), kExampleLine);
}

TEST(ChannelBase, ConversionsFollowTheCLibrary)
{
    struct D {
        const char* text;
        double value;
    };
    // Parsing stops where the number can no longer continue: "1e" gives 1 because the exponent has
    // no digits, "1,5" gives 1 because a comma is no separator, and "250.000\r" ignores the CR.
    // "0x10" gives 0, unlike strtod, which would read hexadecimal 16.
    const D doubles[] = {
        {"12.5", 12.5},      {"  \t-12.5kPa", -12.5}, {"+3", 3},     {"abc", 0},     {"", 0},
        {"1e3", 1000},       {"1e", 1},               {".5", 0.5},   {"5.", 5},      {"--3", 0},
        {"- 3", 0},          {"1,5", 1},              {"0x10", 0},   {"1e-400", 0},  {"250.000\r", 250},
    };
    for (const D& d : doubles) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(parseDouble(d.text), d.value);
    }
    EXPECT_EQ(parseDouble("1e400"), HUGE_VAL);
    EXPECT_EQ(parseDouble("-1e400"), -HUGE_VAL);
    // Overflow and underflow must also be caught when plain digits cause them, with no exponent:
    // 400 nines exceed the largest double, and the next text is 1e-401, below the smallest one.
    EXPECT_EQ(parseDouble(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(parseDouble("0." + std::string(400, '0') + "1"), 0.0);

    struct I {
        const char* text;
        long long value;
    };
    // Twenty nines do not fit 64 bits and clamp instead of wrapping. The lowest value is written
    // as a subtraction because its magnitude alone is too large for a long long literal.
    const I ints[] = {
        {"4096", 4096}, {" -7x", -7}, {"+12", 12}, {"x1", 0}, {"", 0}, {"3.9", 3},
        {"99999999999999999999", 9223372036854775807LL}, {"-99999999999999999999", -9223372036854775807LL - 1},
    };
    for (const I& i : ints) {
        SCOPED_TRACE(i.text);
        EXPECT_EQ(parseInteger(i.text), i.value);
    }
    EXPECT_EQ(parseInt32("99999999999"), 2147483647);
    EXPECT_EQ(parseInt32("-99999999999"), -2147483647 - 1);

    EXPECT_EQ(formatFixed3(0), "0.000");
    EXPECT_EQ(formatFixed3(-12.5), "-12.500");
    // The double nearest 0.0005 lies slightly above it, so it rounds up to 0.001.
    EXPECT_EQ(formatFixed3(0.0005), "0.001");
    EXPECT_EQ(formatFixed3(1e20), "100000000000000000000.000");
}

TEST(ChannelBase, SplittingEdgeCases)
{
    // Fields 4 to 15 with the "~" that closes field 15; each use puts code, name and unit in front
    // and the kind behind.
    const std::string tail = "(0.000,10.000)0.000;10.000[0.000|10.000]R>0<0#1$1:0~";
    // The search for "(" starts after the "/" that ends the name.
    StationChannel c = parseStationChannel("F1\\Расход/м3/ч" + tail + "a");
    EXPECT_EQ(c.name, "Расход");
    EXPECT_EQ(c.unit, "м3/ч");
    // A "/" in the name cuts it there.
    c = parseStationChannel("F1\\Вход/выход/м3" + tail + "a");
    EXPECT_EQ(c.name, "Вход");
    EXPECT_EQ(c.unit, "выход/м3");
    // Only "R" makes a measured channel.
    for (const char* dir : {"r", " R", "R ", ""}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(parseStationChannel(std::string("X\\n/u(0,1)0;1[0|1]") + dir + ">0<0#1$1:0~a").measured, 0);
    }
    EXPECT_EQ(parseStationChannel("X\\n/u(0,1)0;1[0|1]R>0<0#1$1:0~a").measured, 1);

    // A line that ends with field 15, "~" and d: discrete for both readers.
    const std::string shortLine = "D1\\Насос/-" + tail + "d";
    EXPECT_EQ(parseStationChannel(shortLine).kind, 'd');
    ChannelRow r = parseChannelRow(shortLine);
    EXPECT_EQ(r.kind, "d");
    EXPECT_EQ(r.registerClass, "");
    EXPECT_EQ(r.blockNumber, 0);
    EXPECT_EQ(r.outputNumber, 0);
    EXPECT_EQ(r.dataType, "");

    // Field 15 "4": the station keeps 4; the editor shows no text and saves 1.
    const std::string four = "X\\n/u(0,1)0;1[0|1]R>0<0#1$1:4~a~выход~1~2~FLOAT";
    EXPECT_EQ(parseStationChannel(four).decimals, 4);
    r = parseChannelRow(four);
    EXPECT_EQ(r.decimals, "");
    EXPECT_EQ(r.registerClass, "выход");
    EXPECT_EQ(r.dataType, "FLOAT");
    // The empty cell counts as 1, as decimalsFromCellText has it, so editing and saving this
    // channel changes its decimals from 4 to 1.
    EXPECT_NE(formatChannelLine(r).find(":1~a~"), std::string::npos);
    // 300 must clamp to the top of the signed byte; a bare narrowing would wrap it to 44.
    EXPECT_EQ(parseStationChannel("X\\n/u(0,1)0;1[0|1]R>0<0#1$1:300~a").decimals, 127);

    // A blank line is an analog channel with nothing in it.
    c = parseStationChannel("");
    EXPECT_EQ(c.code, "");
    EXPECT_EQ(c.measured, 0);
    EXPECT_EQ(c.kind, 0);
    // The readers differ here: the station leaves the kind at 0, while the editor fills in "a".
    EXPECT_EQ(parseChannelRow("").kind, "a");

    // Register class and data type as the editor shows them.
    struct K {
        const char* tail;
        const char* cls;
        const char* type;
    };
    // The class is matched as a whole word: "выходы" is not "выход", and like any other unknown
    // non-empty class in the table it shows as "Lan". For the type a lone "F" is enough for FLOAT,
    // but "word" in lower case gives an empty cell.
    const K kinds[] = {{"a~свойство~0~0~WORD", "свойство", "WORD"}, {"a~выход~0~0~DWORD", "выход", "DWORD"},
                       {"a~Lan~0~0~F", "Lan", "FLOAT"},            {"a~other~0~0~word", "Lan", ""},
                       {"a~~0~0~", "", ""},                       {"a~выходы~0~0~X", "Lan", ""}};
    for (const K& k : kinds) {
        SCOPED_TRACE(k.tail);
        r = parseChannelRow("X\\n/u(0,1)0;1[0|1]R>0<0#1$1:0~" + std::string(k.tail));
        EXPECT_EQ(r.registerClass, k.cls);
        EXPECT_EQ(r.dataType, k.type);
    }
}

TEST(ChannelBase, MissingDelimiterGivesTheRestToThatField)
{
    struct Case {
        const char* line;
        const char* code;
        const char* name;
        const char* unit;
        double low;
        int device;
        char kind;
    };
    const Case cases[] = {
        {"P7", "P7", "", "", 0, 0, 0},
        {"P7\\Имя без единицы", "P7", "Имя без единицы", "", 0, 0, 0},
        {"P7\\n/u(5", "P7", "n", "u", 5, 0, 0},
        {"P7\\n/u(5,6)1;2[3|4]R>0<1#9$", "P7", "n", "u", 5, 9, 0},
        {"P7/n\\u", "P7/n", "u", "", 0, 0, 0},
        {"\\\\\\\\", "", "\\\\\\", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const StationChannel s = parseStationChannel(c.line);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.unit, c.unit);
        EXPECT_EQ(s.scaleLow, c.low);
        EXPECT_EQ(s.deviceAddress, c.device);
        EXPECT_EQ(s.kind, c.kind);
        const ChannelRow r = parseChannelRow(c.line);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.deviceAddress, c.device);
    }
}

TEST(ChannelBase, LineEndsAndLineCounts)
{
    // The views point into the text passed in; a literal outlives them, a temporary string would
    // not.
    const std::vector<std::string_view> lines = splitLines("a\r\r\nb\r\nc\nd");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a\r");
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(lines[3], "d");
    EXPECT_TRUE(splitLines("").empty());
    EXPECT_EQ(splitLines("\n\n").size(), 2u);

    // The editor's line keeps one CR in its last field; the kind is unaffected.
    EXPECT_EQ(parseStationChannel(lines[0]).code, "a\r");
    // The CR sticks to field 20 here, and the cell must still show the bare type.
    const ChannelRow written = parseChannelRow(kExampleLine + "\r");
    EXPECT_EQ(written.dataType, "WORD");

    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "C" + std::to_string(i) + "\\n/u(0,1)0;1[0|1]R>0<0#1$1:0~a\r\r\n";
    EXPECT_EQ(parseStationChannelBase(thirty).size(), 17u);
    const std::vector<ChannelRow> rows = parseChannelRows(thirty);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[29].code, "C29");
    const EncodedFile saved = encodeChannelRows(rows);
    ASSERT_TRUE(saved.ok());
    // The saved bytes are in code page 1251 while the parser takes UTF-8; this works because these
    // rows are pure ASCII. The count also shows that 0D 0D 0A ends one line, not two.
    EXPECT_EQ(parseChannelRows(saved.bytes).size(), 30u);
}

TEST(ChannelBase, EditorSaveKeepsASetPointChannelAndResetsTheAlarmState)
{
    // Field 11, the alarm state, is 1 here. ChannelRow has no place for it, so the saved line
    // carries 0.
    const std::string setPoint = "S1\\Уставка/°C(0.000,150.000)0.000;150.000[0.000|150.000]W>1<0#2$40:1~a~выход~1~7~WORD";
    const ChannelRow r = parseChannelRow(setPoint);
    EXPECT_EQ(r.direction, "W");
    const std::string saved = formatChannelLine(r);
    EXPECT_NE(saved.find("]W>0<0#"), std::string::npos);
    EXPECT_EQ(parseStationChannel(saved).measured, 0);

    ChannelRow empty = r;
    empty.direction.clear();
    EXPECT_EQ(parseStationChannel(formatChannelLine(empty)).measured, 1);
}

TEST(ChannelBase, EditorCellsAndDefaults)
{
    EXPECT_EQ(decimalsCellText(0), "'0'");
    EXPECT_EQ(decimalsCellText(3), "'0,000'");
    EXPECT_EQ(decimalsCellText(4), "");
    EXPECT_EQ(decimalsCellText(-1), "");
    EXPECT_EQ(decimalsFromCellText("'0'"), 0);
    EXPECT_EQ(decimalsFromCellText("'0,00'"), 2);
    EXPECT_EQ(decimalsFromCellText(""), 1);
    // Without the quotes the text is no cell text, so it falls back to 1 rather than giving 2.
    EXPECT_EQ(decimalsFromCellText("0,00"), 1);

    EXPECT_EQ(formatChannelLine(defaultChannelRow()),
              "EMPTY\\NEW EMPTY/NA(0.000,100.000)0.000;100.000[0.000|100.000]R>0<0#1$1:0~a~~0~0~");
}

TEST(ChannelBase, WriterRefusesWhatTheCodePageCannotHoldAndKeepsTheOldFile)
{
    testing_support::ScratchDir dir;
    const std::string path = dir.file("chanel.bas");
    ASSERT_EQ(writeChannelRows({exampleRow()}, path), "");
    const std::string before = dir.read("chanel.bas");

    ChannelRow bad = exampleRow();
    bad.unit = "m³";
    // A good row comes first, to show that one bad row refuses the whole save instead of cutting
    // it short.
    std::string error = writeChannelRows({exampleRow(), bad}, path);
    EXPECT_NE(error.find("³"), std::string::npos);
    EXPECT_NE(error.find("2"), std::string::npos);
    EXPECT_EQ(dir.read("chanel.bas"), before);

    bad = exampleRow();
    // Written out, this name would split the channel over two lines and shift the index of every
    // channel after it.
    bad.name = "two\nlines";
    EXPECT_NE(writeChannelRows({bad}, path), "");
    EXPECT_EQ(dir.read("chanel.bas"), before);
    EXPECT_FALSE(dir.exists("chanel.bas.tmp"));

    const std::string nowhere = dir.file("no/such/chanel.bas");
    EXPECT_NE(writeChannelRows({exampleRow()}, nowhere).find(nowhere), std::string::npos);
}

TEST(ChannelBase, MissingFileGivesNothingAndNamesTheFile)
{
    testing_support::ScratchDir dir;
    const std::string path = dir.file("chanel.bas");
    const StationChannelBase s = readStationChannelBase(path);
    EXPECT_TRUE(s.channels.empty());
    EXPECT_NE(s.error.find(path), std::string::npos);
    EXPECT_NE(readChannelRows(path).error.find(path), std::string::npos);
    EXPECT_NE(readChannelList(path).error.find(path), std::string::npos);
    // A directory in its place is unreadable too.
    EXPECT_FALSE(readStationChannelBase(dir.file("")).ok());
}

TEST(ChannelBase, DisplayEditorListTakesCodeAndAddressesOfAtMost255Lines)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "K" + std::to_string(i) + "\\n/u(0,1)0;1[0|1]R>0<0#" + std::to_string(i % 7) + "$"
                + std::to_string(1000 + i) + ":0~a\r\r\n";
    const ChannelList list = parseChannelList(text);
    ASSERT_EQ(list.channels.size(), 255u);
    EXPECT_TRUE(list.truncated);
    EXPECT_EQ(list.channels[254].code, "K254");
    EXPECT_EQ(list.channels[254].deviceAddress, 254 % 7);
    EXPECT_EQ(list.channels[254].registerAddress, 1254);
    EXPECT_FALSE(parseChannelList("a\nb\n").truncated);
}
