#include "formats/cp1251.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace formats;

namespace {

// The characters of the bytes 0x80 … 0xBF as printed in the code page chart,
// typed as text; 0x98 (no character) is listed as U+0098. 0xA0 is the
// no-break space and 0xAD the soft hyphen.
const char* const kUpperHalfChart[64] = {
    "Ђ", "Ѓ", "‚", "ѓ", "„", "…", "†", "‡", "€", "‰", "Љ", "‹", "Њ", "Ќ", "Ћ", "Џ",
    "ђ", "‘", "’", "“", "”", "•", "–", "—", "\u0098", "™", "љ", "›", "њ", "ќ", "ћ", "џ",
    "\u00A0", "Ў", "ў", "Ј", "¤", "Ґ", "¦", "§", "Ё", "©", "Є", "«", "¬", "\u00AD", "®", "Ї",
    "°", "±", "І", "і", "ґ", "µ", "¶", "·", "ё", "№", "є", "»", "ј", "Ѕ", "ѕ", "ї",
};
const char* const kAlphabet = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";

// The chart's UTF-8 text of every byte.
std::vector<std::string> chart()
{
    std::vector<std::string> out;
    for (int b = 0; b < 0x80; ++b)
        out.emplace_back(1, static_cast<char>(b));
    for (const char* c : kUpperHalfChart)
        out.emplace_back(c);
    const std::string alphabet = kAlphabet;
    for (std::size_t i = 0; i < alphabet.size(); i += 2) // every letter is two UTF-8 bytes
        out.push_back(alphabet.substr(i, 2));
    return out;
}

} // namespace

TEST(Cp1251, EveryByteMatchesTheChartBothWays)
{
    const std::vector<std::string> expected = chart();
    ASSERT_EQ(expected.size(), 256u);
    std::string allBytes;
    std::string allText;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(cp1251ToUtf8(byte), expected[b]);
        const Cp1251Encoding e = utf8ToCp1251(expected[b]);
        EXPECT_TRUE(e.ok());
        EXPECT_EQ(e.bytes, byte);
        allBytes += byte;
        allText += expected[b];
    }
    EXPECT_EQ(cp1251ToUtf8(allBytes), allText);
    EXPECT_EQ(utf8ToCp1251(allText).bytes, allBytes);
}

TEST(Cp1251, ByteWithoutCharacterPassesThroughUnchanged)
{
    EXPECT_EQ(cp1251CodePoint(0x98), U'\u0098');
    const std::string bytes = "a\x98z";
    const std::string text = cp1251ToUtf8(bytes);
    EXPECT_EQ(text, "a\xC2\x98z");
    EXPECT_EQ(utf8ToCp1251(text).bytes, bytes);
}

TEST(Cp1251, CharactersOutsideTheCodePageAreReportedNotDropped)
{
    struct Case {
        const char* text;
        std::size_t count;
        const char* first;
        const char* bytes;
    };
    const Case cases[] = {
        {"Ω = 5", 1, "Ω", "? = 5"},
        {"м³/ч", 1, "³", "\xEC?/\xF7"},
        {"😀😀", 2, "😀", "??"},
        {"ok\xFFok", 1, "\\xFF", "ok?ok"},      // not UTF-8
        {"\xD0", 1, "\\xD0", "?"},              // cut sequence
        {"\xED\xA0\x80", 3, "\\xED", "???"},    // a surrogate
        {"\xC0\xAF", 2, "\\xC0", "??"},         // an overlong form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Cp1251Encoding e = utf8ToCp1251(c.text);
        EXPECT_FALSE(e.ok());
        EXPECT_EQ(e.unencodable, c.count);
        EXPECT_EQ(e.firstUnencodable, c.first);
        EXPECT_EQ(e.bytes, c.bytes);
    }
}

TEST(Cp1251, TextFilesAreReadAsUtf8OnlyWhenValidAndNonAscii)
{
    const std::string russian = "Давление, кПа";
    const std::string cp = utf8ToCp1251(russian).bytes;
    EXPECT_EQ(decodeTextFile(cp), russian);
    EXPECT_EQ(decodeTextFile(russian), russian);
    EXPECT_EQ(decodeTextFile("\xEF\xBB\xBF" + russian), russian);
    EXPECT_EQ(decodeTextFile("plain ascii\r\n"), "plain ascii\r\n");
    // Mostly UTF-8 with one stray code page byte: the whole file is code page 1251.
    EXPECT_EQ(decodeTextFile(russian + "\xB0"), cp1251ToUtf8(russian + "\xB0"));
    EXPECT_TRUE(isValidUtf8(decodeTextFile(std::string("\x00\xFF\x80\x98", 4))));
}
