// Whole-file replacement: concurrent saves, permissions, failures.
#include "formats/channel_base.h"
#include "formats/text_file.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

using namespace formats;

namespace {

// Exercises whole-file replacement through replaceFile and writeChannelRows, against real files in
// a scratch directory. One test races two savers against a reader, one compares permission bits
// before and after a save, and one makes the save fail. An empty error text means success
// throughout, and counting the directory's entries afterwards shows whether a temporary file was
// left behind.
std::vector<ChannelRow> rowsNamed(const std::string& name, int count)
{
    std::vector<ChannelRow> rows(static_cast<std::size_t>(count), defaultChannelRow());
    for (int i = 0; i < count; ++i) {
        rows[static_cast<std::size_t>(i)].code = "K" + std::to_string(i);
        rows[static_cast<std::size_t>(i)].name = name;
    }
    return rows;
}

// Keeps the permission bits and drops the file type. If stat fails, the zeroed structure gives
// mode 0 beside the reported failure.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(TextFile, TwoConcurrentSavesOfTheChannelBaseNeverLeaveAMixedFile)
{
    const testing_support::ScratchDir dir;
    const std::string path = dir.file("chanel.bas");
    // Large enough that a write takes several system calls.
    const auto first = rowsNamed("Первый", 2000);
    // Both names have six letters, so the two files are equally long and only comparing the whole
    // content can tell a mixture from a proper save.
    const auto second = rowsNamed("Второй", 2000);
    const std::string firstBytes = encodeChannelRows(first).bytes;
    const std::string secondBytes = encodeChannelRows(second).bytes;
    // The file must exist before the reader starts, or a missing file would count as a mixed one.
    ASSERT_EQ(writeChannelRows(first, path), "");

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string now = dir.read("chanel.bas");
            if (now != firstBytes && now != secondBytes)
                ++mixed;
        }
    });
    // Each saver stops at its first error and writes to a string of its own, which is read only
    // after the join, so no lock is needed.
    auto saver = [&](const std::vector<ChannelRow>& rows, std::string* error) {
        for (int i = 0; i < 40 && error->empty(); ++i)
            *error = writeChannelRows(rows, path);
    };
    std::string firstError, secondError;
    std::thread a(saver, std::cref(first), &firstError);
    std::thread b(saver, std::cref(second), &secondError);
    a.join();
    b.join();
    // Set only after both savers have ended, so the reader watches all the saves; without it the
    // join below would never return.
    done = true;
    reader.join();

    EXPECT_EQ(firstError, "");
    EXPECT_EQ(secondError, "");
    EXPECT_EQ(mixed.load(), 0);
    const std::string last = dir.read("chanel.bas");
    EXPECT_TRUE(last == firstBytes || last == secondBytes);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(TextFile, SaveKeepsTheModeOfTheOldFileAndGivesANewFileTheUsualOne)
{
    const testing_support::ScratchDir dir;
    // A default save under a mask of 022 would give 0644, which is none of these modes, so a match
    // shows that the old mode was carried over.
    for (const mode_t mode : {0664, 0600, 0640}) {
        const std::string path = dir.file("display.dat");
        dir.write("display.dat", "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(replaceFile(path, "new"), "");
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_EQ(dir.read("display.dat"), "new");
    }
    const mode_t mask = ::umask(022);
    ASSERT_EQ(replaceFile(dir.file("chanel.bas"), "first"), "");
    ::umask(mask);
    // 0666 without the mask 022 is 0644. The temporary file starts as 0600, so this also shows
    // that the mode was widened before the rename.
    EXPECT_EQ(modeOf(dir.file("chanel.bas")), 0644u);
}

TEST(TextFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    const testing_support::ScratchDir dir;
    // A directory standing where the file should be: the rename fails.
    std::filesystem::create_directory(dir.file("chanel.bas"));
    // The temporary file is created and written beside the directory before the rename fails, so
    // this takes the path that has to unlink it.
    const std::string error = replaceFile(dir.file("chanel.bas"), "bytes");
    EXPECT_NE(error.find("Не удалось записать файл"), std::string::npos) << error;
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        ++files;
    // The one entry is the directory made above.
    EXPECT_EQ(files, 1);
    // A directory that does not exist: nothing to create the temporary file in.
    EXPECT_NE(replaceFile(dir.file("missing/chanel.bas"), "bytes").find("файл не найден"), std::string::npos);
}
