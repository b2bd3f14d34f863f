// The archive on a small file system that runs full: a file that cannot be
// made is counted and made again once there is room, and nothing written
// before is lost. The file system is a tmpfs of 128 KiB mounted in a mount
// namespace of a child process of its own, so it goes with the child.
#include "archive/archive_fixture.h"
#include "archive/archive_start.h"
#include "archive/archive_writer.h"
#include "platform/fake_clock.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace archive;
using namespace archive::testing;
using namespace std::chrono_literals;

namespace {

bool writeText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of this process only: as root directly, otherwise inside
// a user namespace of its own where this user is root.
std::string privateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        if (!writeText("/proc/self/setgroups", "deny")
            || !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("no user namespace map: ") + std::strerror(errno);
    }
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not made private: ") + std::strerror(errno);
    return {};
}

// Fills the file system of dir to the last byte.
void fill(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<char> block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// A small tmpfs of its own mounted on dir.
std::string mountSmallFileSystem(const std::filesystem::path& dir)
{
    if (std::string e = privateMountNamespace(); !e.empty())
        return e;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    return {};
}

// The run on the full file system; what went wrong, or nothing.
std::string runOnFullFileSystem(const std::filesystem::path& dir)
{
    if (std::string e = mountSmallFileSystem(dir); !e.empty())
        return e;

    std::ostringstream failures;
    const auto expect = [&](bool ok, const char* what) {
        if (!ok)
            failures << what << "; ";
    };
    constexpr int kPeriod = 30;
    core::ChannelTable table;
    table.load(archivedChannels(2), kPeriod);
    ArchiveStatus status;
    DayFiles files(table, status, dir, kPeriod);
    platform::FakeClock clock({2026, 5, 0, 10, 23, 58, 0, 0});
    expect(ArchiveStart(files, clock).run() == ArchiveStart::Result::Created, "today's file made");
    const std::string filler = (dir / "filler").string();
    fill(filler);

    // The last minutes of the day: tomorrow's file cannot be made, today's
    // slots are written in place all the same.
    ArchiveWriter writer(files, clock);
    for (int i = 0; i < 4; ++i) {
        table.at(0).value = 100 + i;
        table.at(1).value = 200 + i;
        writer.pass();
        clock.advance(30s);
    }
    expect(status.slotsWritten.load() == 4, "four slots written before midnight");
    expect(status.createFailures.load() >= 1, "tomorrow's file counted as not made");
    expect(!std::filesystem::exists(dir / "1105.arh"), "no half-made file left behind");

    // Midnight on the full disk: today's file cannot be made, the slot is skipped.
    writer.pass();
    expect(status.slotsSkipped.load() == 1, "the slot of midnight skipped");

    // Room again: the next period makes today's file and writes into it.
    std::filesystem::remove(filler);
    clock.advance(30s);
    table.at(0).value = 7;
    writer.pass();
    expect(status.slotsWritten.load() == 5, "writing goes on once there is room");

    const formats::DayFileData before = readAll((dir / "1005.arh").string());
    expect(before.ok() && before.fileSize == formats::expectedDayFileSize(2, kPeriod), "yesterday's file whole");
    if (before.ok()) {
        for (std::int64_t s = 0; s < before.slotCount; ++s) {
            const bool written = s >= 2876 && s <= 2879;
            const float v0 = written ? static_cast<float>(100 + s - 2876) : formats::kNoValueMarker;
            const float v1 = written ? static_cast<float>(200 + s - 2876) : formats::kNoValueMarker;
            if (before.value(s, 0) != v0 || before.value(s, 1) != v1) {
                failures << "yesterday's slot " << s << " changed; ";
                break;
            }
        }
    }
    const formats::DayFileData today = readAll((dir / "1105.arh").string());
    expect(today.ok() && today.fileSize == formats::expectedDayFileSize(2, kPeriod), "today's file made whole");
    expect(today.ok() && today.value(1, 0) == 7.0f && today.value(0, 0) == formats::kNoValueMarker,
        "today's first written slot is the one after the skipped one");
    return failures.str();
}

// Tomorrow's file that could not be made is made on a pass soon after room
// returns, not only in the first minute of tomorrow; the failure and the
// return are each said once, and the old error goes from the status.
std::string nextDayFileOnceRoomReturns(const std::filesystem::path& dir)
{
    if (std::string e = mountSmallFileSystem(dir); !e.empty())
        return e;
    std::ostringstream failures;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            failures << what << "; ";
    };
    constexpr int kPeriod = 30;
    core::ChannelTable table;
    table.load(archivedChannels(2), kPeriod);
    ArchiveStatus status;
    std::vector<std::string> said;
    status.setAnnouncer([&](const std::string& text) { said.push_back(text); });
    DayFiles files(table, status, dir, kPeriod);
    platform::FakeClock clock({2026, 5, 0, 10, 10, 0, 0, 0});
    expect(ArchiveStart(files, clock).run() == ArchiveStart::Result::Created, "today's file made");
    const std::string filler = (dir / "filler").string();
    fill(filler);

    ArchiveWriter writer(files, clock);
    for (int i = 0; i < 40; ++i) { // 12 s of passes on the full disk
        writer.pass();
        clock.advance(300ms);
    }
    expect(status.createFailures.load() == 1, "one attempt while there is no room, not "
        + std::to_string(status.createFailures.load()));
    expect(said.size() == 1 && said[0].find("не идёт") != std::string::npos, "the failure said once");
    expect(!status.lastError().empty(), "the failure in the status");

    std::filesystem::remove(filler);
    writer.pass();
    expect(std::filesystem::exists(dir / "1105.arh"), "tomorrow's file made on the next pass");
    const formats::DayFileData tomorrow = readAll((dir / "1105.arh").string());
    expect(tomorrow.ok() && tomorrow.fileSize == formats::expectedDayFileSize(2, kPeriod), "tomorrow's file whole");
    expect(said.size() == 2 && said.back() == "Архив: запись в файлы снова идёт", "the return said once");
    expect(status.lastError().empty(), "the old error dropped");
    std::vector<std::string> lines;
    status.appendStatus(lines);
    expect(lines.size() == 1, "only the counters in the status");
    return failures.str();
}

// Runs scenario in a child process (its mounts go with it); what went wrong.
std::string inChild(std::string (*scenario)(const std::filesystem::path&), const std::filesystem::path& dir)
{
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        ::close(report[0]);
        const std::string failures = scenario(dir);
        const bool sent = ::write(report[1], failures.data(), failures.size()) == static_cast<ssize_t>(failures.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string failures;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        failures.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures += "the child did not end well";
    return failures;
}

} // namespace

TEST(ArchiveFullDisk, NextDayFileIsMadeSoonAfterRoomReturns)
{
    testing_support::ScratchDir dir;
    EXPECT_EQ(inChild(nextDayFileOnceRoomReturns, dir.path()), "");
}

TEST(ArchiveFullDisk, FilesThatCannotBeMadeAreCountedAndMadeOnceThereIsRoom)
{
    testing_support::ScratchDir dir;
    EXPECT_EQ(inChild(runOnFullFileSystem, dir.path()), "");
}
