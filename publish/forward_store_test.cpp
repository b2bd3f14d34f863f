// The forward store's files: the state file damaged in every way a disk or a
// hand can damage it, the journal offset mended to a line start, files never
// written through a planted link, and the password file read within its bound.
#include "formats/day_file.h"
#include "publish/forward_store.h"
#include "publish/publisher_config.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace publish {
namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr int kPeriod = 30; // slots 0 … 2880 a day
const SlotKey kNow = slotKey({2027, 1, 4}, 1000);

TEST(ForwardStore, DamagedOrImpossibleStateIsRefusedWithItsReason)
{
    struct Case {
        const char* text;
        const char* reason; // a part of the problem said
    };
    const Case cases[] = {
        {"", "пуст"},
        {"values 2027-01-04 99", "оборвана"},                 // cut before its line end
        {"values 2027-01-04 99\njourn", "оборвана"},
        {"values 2027-01-04 2881\njournal 10\n", "за пределами суток"},
        {"values 2027-01-05 3\njournal 10\n", "ещё не наступил"}, // tomorrow
        {"values 2027-01-04 1001\n", "ещё не наступил"},         // later today
        {"values 1969-12-31 5\njournal 10\n", "раньше 1970"},
        {"values 2026-02-29 5\n", "не бывает"},
        {"values 2026-13-01 5\n", "не бывает"},
        {"values 2026-1-01 5\n", "не разобрана"},
        {"values 2026-01-01 -5\n", "не разобрана"},
        {"values 2026-01-01 5 \n", "не разобрана"},
        {"journal -1\n", "не разобрана"},
        {"journal 12x\n", "не разобрана"},
        {"journal 99999999999999999999999\n", "не разобрана"},
        {"journal 5\njournal 6\n", "не разобрана"},
        {"values 2026-01-01 5\r\n", "не разобрана"},
        {"\n", "не разобрана"},
    };
    for (const Case& c : cases) {
        const StateRead r = parseForwardState(c.text, kPeriod, kNow);
        EXPECT_EQ(r.kind, StateRead::Kind::Damaged) << c.text;
        EXPECT_EQ(r.state, ForwardState{}) << c.text;
        EXPECT_NE(r.problem.find(c.reason), std::string::npos) << c.text << ": " << r.problem;
    }
    // What the station writes reads back as it was, at the edges of the range too.
    for (const ForwardState& s : {ForwardState{slotKey({1970, 1, 1}, 0), 0}, ForwardState{kNow, std::nullopt},
             ForwardState{std::nullopt, 18446744073709551615ull}, ForwardState{slotKey({2024, 2, 29}, 2880), 77}}) {
        const StateRead r = parseForwardState(formatForwardState(s), kPeriod, kNow);
        EXPECT_EQ(r.kind, StateRead::Kind::Read) << formatForwardState(s) << r.problem;
        EXPECT_EQ(r.state, s) << formatForwardState(s);
    }
}

TEST(ForwardStore, StateIsSavedAs0644WhateverTheUmaskAndNeverThroughALink)
{
    testing_support::ScratchDir dir;
    const fs::path file = dir.path() / "mqtt.state";
    const mode_t before = ::umask(0);
    const int saved = saveForwardState(file, {kNow, 5});
    ::umask(before);
    ASSERT_EQ(saved, 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A link planted at the temporary name: refused, its target as it was.
    const fs::path target = dir.path() / "precious";
    std::ofstream(target) << "keep me\n";
    fs::create_symlink(target, dir.path() / "mqtt.state.new");
    EXPECT_EQ(saveForwardState(file, {kNow, 6}), ELOOP);
    EXPECT_EQ(fileBytes(target), "keep me\n");
    EXPECT_EQ(loadForwardState(file, kPeriod, kNow).state, (ForwardState{kNow, 5}));

    // A link in the place of the state file itself is not read through.
    fs::remove(file);
    fs::create_symlink(target, file);
    EXPECT_EQ(loadForwardState(file, kPeriod, kNow).kind, StateRead::Kind::Damaged);
}

TEST(ForwardStore, AJournalOffsetInsideALineMovesToTheNextLineStart)
{
    testing_support::ScratchDir dir;
    const fs::path file = dir.path() / "alarm.LOG";
    std::ofstream(file, std::ios::binary) << "one\r\ntwo\r\nthree"; // 0 … 4, 5 … 9, 10 …
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {1, 5}, {4, 5}, {5, 5}, {6, 10}, {9, 10}, {10, 10}, {11, 15}, {15, 15}, {40, 40}};
    for (const auto& [offset, start] : cases)
        EXPECT_EQ(lineStartFrom(file, offset), start) << offset;
}

TEST(ForwardStore, TheFirstJournalLineOfADay)
{
    testing_support::ScratchDir dir;
    const fs::path file = dir.path() / "alarm.LOG";
    // 26, 10, 26 and 26 bytes.
    std::ofstream(file, std::ios::binary) << "31.12.2026 - 23:59:59;;a\r\nno stamp\r\n01.01.2027 - 00:00:01;;b\r\n"
                                          << "03.01.2027 - 10:00:00;;c\r\n";
    EXPECT_EQ(firstLineOnOrAfter(file, {2026, 12, 31}), 0u);
    EXPECT_EQ(firstLineOnOrAfter(file, {2027, 1, 1}), 36u);
    EXPECT_EQ(firstLineOnOrAfter(file, {2027, 1, 2}), 62u);
    EXPECT_EQ(firstLineOnOrAfter(file, {2027, 1, 4}), 88u);
}

TEST(PublisherConfig, APasswordFileOverTheBoundIsRefusedUnread)
{
    testing_support::ScratchDir dir;
    const fs::path big = dir.path() / "big";
    std::ofstream(big) << "secret\n" << std::string(70'000, 'x');
    // /dev/zero never ends: a reader that takes the whole file never returns.
    for (const std::string path : {big.string(), std::string("/dev/zero")}) {
        Password password;
        std::string error;
        EXPECT_FALSE(readPasswordFile(path, password, error)) << path;
        EXPECT_EQ(error.rfind("MqttPasswordFile: ", 0), 0u) << error;
        EXPECT_NE(error.find("4096"), std::string::npos) << error;
        EXPECT_EQ(password.view(), "");
    }
    // At the bound it is still a password file.
    std::ofstream(big, std::ios::trunc) << "secret\n" << std::string(kMaxPasswordFileBytes - 7, 'x');
    Password password;
    std::string error;
    EXPECT_TRUE(readPasswordFile(big.string(), password, error)) << error;
    EXPECT_EQ(password.view(), "secret");
}

} // namespace
} // namespace publish
