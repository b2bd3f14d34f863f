/*
 * Checks the scratch folders that other tests write in, against the real file system. One test
 * nests lifetimes to see what goes and what stays when a folder's object is destroyed, one sends
 * bytes and lines through files and back, and one uses the fixture's own folder.
 */
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ScratchDir, EachIsAFreshFolderOfItsOwnRemovedWithItsContentsAlone)
{
    const testing_support::ScratchDir outer("scratch-outer");
    fs::path first;
    {
        const testing_support::ScratchDir a("scratch-a");
        const testing_support::ScratchDir b("scratch-a");
        // Copied out because a is gone when the path is checked after the block.
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(fs::is_empty(a.path()));
        EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
        // rfind with position 0 can match only at the start, so a result of 0 means the name has
        // this prefix.
        EXPECT_EQ(a.path().filename().string().rfind("scratch-a-", 0), 0u) << a.path();
        fs::create_directories(a.path() / "sub" / "deeper");
        a.write("sub/deeper/file", "x");
        // A link out of the folder is removed as a link; what it points to stays.
        outer.write("kept", "kept");
        fs::create_symlink(outer.path(), a.path() / "link");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(outer.read("kept"), "kept");
}

TEST(ScratchDir, FilesAreWrittenAndReadBackByName)
{
    const testing_support::ScratchDir dir;
    const struct {
        std::string name;
        std::optional<std::string> bytes; // written as they are
        std::optional<std::vector<std::string>> lines; // written as lines
        std::string read;
    } cases[] = {
        {"plain", std::string("a\nb"), std::nullopt, "a\nb"},
        {"binary", std::string("\0\xff\r", 3), std::nullopt, std::string("\0\xff\r", 3)},
        {"lines", std::nullopt, std::vector<std::string>{"L1", "", "Канал"}, "L1\r\n\r\nКанал\r\n"},
        {"no lines", std::nullopt, std::vector<std::string>{}, ""},
    };
    for (const auto& c : cases) {
        // Each row fills exactly one of bytes and lines; the else branch relies on that when it
        // dereferences lines.
        if (c.bytes)
            dir.write(c.name, *c.bytes);
        else
            dir.writeLines(c.name, *c.lines);
        EXPECT_TRUE(dir.exists(c.name)) << c.name;
        EXPECT_EQ(dir.file(c.name), (dir.path() / c.name).string());
        EXPECT_EQ(dir.read(c.name), c.read) << c.name;
    }
    // A second write replaces the old contents rather than adding to them.
    dir.write("plain", "shorter");
    EXPECT_EQ(dir.read("plain"), "shorter");
    EXPECT_FALSE(dir.exists("missing"));
    // A missing file reads as empty, just like the "no lines" file above, so only exists() tells
    // them apart.
    EXPECT_EQ(dir.read("missing"), "");
}

class ScratchFixture : public testing_support::ScratchDirTest {};

TEST_F(ScratchFixture, GivesEveryCaseAnEmptyFolder)
{
    EXPECT_TRUE(fs::is_directory(scratch.path()));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

} // namespace
