/*
 * Runs the settings file through real writes in a scratch folder, then checks the value and lookup
 * functions on plain strings. The file tests compare the whole text after a write, so a lost
 * group, a moved line or a changed blank line shows up as well as a wrong value. They also expect
 * an empty lastError, since a failed write is reported there.
 */
#include "platform/ini_settings.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace platform;

namespace {

class IniFile : public testing_support::ScratchDirTest {
protected:
    std::string text(const std::filesystem::path& p) const
    {
        std::ifstream f(p);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    const std::filesystem::path dir = scratch.path();
};

TEST_F(IniFile, ValuesWrittenAndReadBackLeaveTheRestOfTheFileAlone)
{
    // The folder "sub" does not exist yet, so the first write has to make it; the read before that
    // must give nothing.
    const auto path = dir / "sub" / "station.ini";
    IniSettings s(path);
    EXPECT_FALSE(s.readString("ComPort").has_value());
    s.writeInt("Start_ON", 1);
    s.writeString("ComPort", "/dev/ttyUSB0");
    EXPECT_EQ(text(path), "[Settings]\nStart_ON=1\nComPort=/dev/ttyUSB0\n");
    {
        // The block closes the stream, so the appended text is on disk before the next write reads
        // the file.
        std::ofstream f(path, std::ios::app);
        f << "\n[Other]\nStart_ON=7\n; a comment\n";
    }
    s.writeInt("Start_ON", 0);
    s.writeInt("T_period", 30);
    // T_period goes after the last key of its group and before the blank line; Start_ON=7 in the
    // other group keeps its value.
    EXPECT_EQ(text(path), "[Settings]\nStart_ON=0\nComPort=/dev/ttyUSB0\nT_period=30\n\n[Other]\nStart_ON=7\n; a comment\n");
    EXPECT_EQ(s.readInt("Start_ON", -1), 0);
    EXPECT_EQ(s.readInt("T_period", 1), 30);
    EXPECT_EQ(s.lastError(), "");
}

TEST_F(IniFile, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough)
{
    const auto path = dir / "station.ini";
    const auto target = dir / "precious";
    std::ofstream(target) << "keep me\n";
    // The write below runs in this same process, so the link's name carries this process's id.
    std::filesystem::create_symlink(target, dir / ("station.ini." + std::to_string(::getpid()) + ".tmp"));
    IniSettings s(path);
    s.writeInt("Start_ON", 1);
    EXPECT_EQ(text(target), "keep me\n");
    EXPECT_EQ(text(path), "[Settings]\nStart_ON=1\n");
    EXPECT_EQ(s.lastError(), "");
}

TEST(IniValue, EncodingAndDecodingAsTheWindowsStoreDoes)
{
    // A hex digit right after a numeric escape would be read as part of it, so the "1" after \0
    // becomes \x31 and the "F" after \x01 becomes \x46. The split literals keep the C++ compiler
    // from the same misreading, and the length 5 keeps the zero byte in the string.
    const struct {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"COM3", "COM3"},
        {"", ""},
        {"ЛАРГ", "ЛАРГ"},
        {"a,b", "\"a,b\""},
        {"x=1;y", "\"x=1;y\""},
        {" padded ", "\" padded \""},
        {"quote\"back\\slash", "quote\\\"back\\\\slash"},
        {"tab\tline\nend", "tab\\tline\\nend"},
        {std::string("nul\0" "1", 5), "nul\\0\\x31"},
        {"\x01" "F", "\\x01\\x46"},
        {"@at", "@@at"},
        {"@x;", "\"@@x;\""},
        {"@String(a,b)", "\"@@String(a,b)\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iniEncodeValue(c.value), c.encoded) << c.encoded;
        EXPECT_EQ(iniDecodeValue(c.encoded), c.value) << c.encoded;
    }
    EXPECT_EQ(iniDecodeValue("  30  "), "30");
    EXPECT_EQ(iniDecodeValue("a b"), "a b");
    EXPECT_EQ(iniDecodeValue("a, b"), "") << "a list of two reads as no text";
    EXPECT_EQ(iniDecodeValue("@Invalid()"), std::nullopt);
    EXPECT_EQ(iniDecodeValue("@ByteArray(raw)"), "raw");
    EXPECT_EQ(iniDecodeValue("\"@Variant(\\0)\""), std::nullopt) << "quoted, still of another type";
    EXPECT_EQ(iniDecodeValue("@x"), "@x") << "an unknown form is its own text";
}

TEST(IniValue, LookupFindsTheKeyInItsGroupOnly)
{
    // Covers a group that occurs twice, a CRLF line end, spaces around "=" and a key with an
    // escaped space.
    const std::string text = "[General]\nComPort=A\n\n[Settings]\r\n  ComPort = B \r\nLine%201=7\n[Settings]\nComPort=C\n";
    EXPECT_EQ(iniLookup(text, "Settings", "ComPort"), "C");
    EXPECT_EQ(iniLookup(text, "General", "ComPort"), "A");
    EXPECT_EQ(iniLookup(text, "Settings", "Line 1"), "7");
    EXPECT_EQ(iniLookup(text, "Settings", "BaudRate"), std::nullopt);
    EXPECT_EQ(iniLookup(iniReplace(text, "Settings", "Line 1", "8"), "Settings", "Line 1"), "8");
}

} // namespace
