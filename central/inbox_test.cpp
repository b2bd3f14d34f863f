// The spool in a real folder: what a killed run leaves is replayed by the
// next one, a torn last record is skipped, confirmed segments go, and the
// queue says when it is full and when it drained.
#include "central/inbox.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace central;
using testing_support::ScratchDirTest;

namespace {

class InboxTest : public ScratchDirTest {
protected:
    Inbox::Options options(std::size_t backlog = 1000, std::uint64_t segmentBytes = 64u << 20)
    {
        Inbox::Options o;
        o.dir = scratch.path() / "spool";
        o.backlog = backlog;
        o.segmentBytes = segmentBytes;
        o.log = [this](const std::string& line) { logged.push_back(line); };
        return o;
    }
    std::vector<std::string> logged;
};

std::vector<std::string> payloadsOf(const std::vector<SpooledMessage>& ms)
{
    std::vector<std::string> out;
    for (const auto& m : ms)
        out.push_back(m.payload);
    return out;
}

} // namespace

TEST_F(InboxTest, WhatWasNotConfirmedIsReplayedInOrder)
{
    // A child process spools, confirms some and is gone at once: no
    // destructor, no last sync, as when centrald is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* a = new Inbox(options(1000, 200)); // small segments: several files
        for (int i = 0; i < 10; ++i)
            a->put("station/k1/values", "payload " + std::to_string(i) + std::string(1, '\0') + "x", 1799000000 + i);
        const auto first = a->take(4, std::chrono::milliseconds(0));
        a->confirm(first.size() == 4 ? first.back().seq : 0);
        // Taken but not confirmed: the store never committed them.
        a->take(3, std::chrono::milliseconds(0));
        std::_Exit(first.size() == 4 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Inbox b(options());
    const auto replayed = b.take(100, std::chrono::milliseconds(0));
    // Every unconfirmed one, in order; before them at most the confirmed
    // ones that shared their segment (a repeat the store takes as it is).
    const std::vector<std::string> got = payloadsOf(replayed);
    ASSERT_GE(got.size(), 6u);
    ASSERT_LE(got.size(), 10u);
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k], "payload " + std::to_string(10 - got.size() + k) + std::string(1, '\0') + "x");
    EXPECT_EQ(replayed.back().topic, "station/k1/values");
    EXPECT_EQ(replayed.back().receivedUtc, 1799000009);
    EXPECT_EQ(b.replayed(), replayed.size());
    // New messages come after the replayed ones.
    b.put("station/k1/state", "online", 1799000100);
    const auto next = b.take(10, std::chrono::milliseconds(0));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_GT(next[0].seq, replayed.back().seq);
}

TEST_F(InboxTest, ConfirmedSegmentsAreDeleted)
{
    Inbox a(options(1000, 150));
    for (int i = 0; i < 6; ++i)
        a.put("station/k1/values", std::string(100, 'a' + i), 1);
    EXPECT_GE(a.segments().size(), 3u);
    const auto all = a.take(100, std::chrono::milliseconds(0));
    ASSERT_EQ(all.size(), 6u);
    a.confirm(all[2].seq);
    for (const auto& p : a.segments()) {
        // Every remaining segment still holds an unconfirmed record.
        SCOPED_TRACE(p.string());
        EXPECT_GT(std::filesystem::file_size(p), 16u);
    }
    a.confirm(all.back().seq);
    EXPECT_TRUE(a.segments().empty());
    // A confirmed spool replays nothing.
    Inbox b(options());
    EXPECT_TRUE(b.take(10, std::chrono::milliseconds(0)).empty());
}

TEST_F(InboxTest, ATornLastRecordIsSkippedWithALogLine)
{
    std::filesystem::path segment;
    {
        Inbox a(options());
        a.put("station/k1/values", "first", 1);
        a.put("station/k1/values", "second", 2);
        a.put("station/k1/values", "third, torn", 3);
        ASSERT_EQ(a.segments().size(), 1u);
        segment = a.segments().front();
    }
    const auto size = std::filesystem::file_size(segment);
    for (const std::uintmax_t cut : {std::uintmax_t{1}, std::uintmax_t{5}, std::uintmax_t{11}}) {
        SCOPED_TRACE(cut);
        std::filesystem::path copy = scratch.path() / "copy";
        std::filesystem::remove_all(copy);
        std::filesystem::create_directories(copy);
        std::filesystem::copy_file(segment, copy / segment.filename());
        std::filesystem::resize_file(copy / segment.filename(), size - cut);
        logged.clear();
        Inbox::Options o = options();
        o.dir = copy;
        Inbox b(o);
        EXPECT_EQ(payloadsOf(b.take(10, std::chrono::milliseconds(0))), (std::vector<std::string>{"first", "second"}));
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_NE(logged[0].find("skipped a torn record"), std::string::npos) << logged[0];
    }
    // A flipped byte in the last record's payload: its checksum gives it away.
    {
        std::fstream f(segment, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 2));
        f.put('X');
    }
    logged.clear();
    Inbox c(options());
    EXPECT_EQ(payloadsOf(c.take(10, std::chrono::milliseconds(0))), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(logged.empty());
}

TEST_F(InboxTest, AnUnknownSegmentVersionIsKeptAndSaid)
{
    std::filesystem::create_directories(scratch.path() / "spool");
    std::string header = "CSPOOL\r\n";
    header += std::string("\x07\0\0\0\0\0\0\0", 8);
    scratch.write("spool/00000000000000000003.spool", header + "whatever a later centrald wrote");
    Inbox a(options());
    EXPECT_TRUE(a.take(10, std::chrono::milliseconds(0)).empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("unrecognized version 7"), std::string::npos) << logged[0];
    // Left for whoever can read it, and new segments do not take its name.
    a.put("station/k1/state", "online", 1);
    const auto segments = a.segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].filename(), "00000000000000000003.spool");
    EXPECT_EQ(segments[1].filename(), "00000000000000000004.spool");
}

// Past the backlog the messages wait in their segments, not in memory, and
// come back in order as the queue drains, across segment rotations and
// while new ones keep arriving; intake never pauses for that.
TEST_F(InboxTest, PastTheBacklogMessagesWaitOnDiskAndComeBackInOrder)
{
    Inbox a(options(4, 300));
    std::vector<bool> flow;
    a.onFlow([&](bool accepting) { flow.push_back(accepting); });
    int put = 0;
    std::vector<std::string> got;
    std::uint64_t lastSeq = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 5; ++i)
            a.put("station/k1/values", "v" + std::to_string(put++), 1);
        EXPECT_LE(a.queued(), 4u);
        for (const auto& m : a.take(3, std::chrono::milliseconds(0))) {
            EXPECT_GT(m.seq, lastSeq);
            lastSeq = m.seq;
            got.push_back(m.payload);
        }
        a.confirm(lastSeq);
    }
    while (got.size() < static_cast<std::size_t>(put)) {
        const auto ms = a.take(3, std::chrono::milliseconds(0));
        ASSERT_FALSE(ms.empty()) << got.size() << " of " << put;
        for (const auto& m : ms)
            got.push_back(m.payload);
        a.confirm(ms.back().seq);
    }
    for (int i = 0; i < put; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i)], "v" + std::to_string(i));
    EXPECT_TRUE(flow.empty());
    EXPECT_TRUE(a.accepting());
    // All confirmed: no segment is left behind.
    EXPECT_TRUE(a.segments().empty());
}

// The segments' own bound pauses intake until confirmed messages shrink
// them below half of it; what the broker already handed over is still taken.
TEST_F(InboxTest, SegmentsAtTheirBoundPauseIntakeUntilTheyShrink)
{
    Inbox::Options o = options(1000, 200);
    o.maxBytes = 400;
    Inbox a(o);
    std::vector<bool> flow;
    a.onFlow([&](bool accepting) { flow.push_back(accepting); });
    int put = 0;
    while (a.accepting() && put < 100)
        a.put("station/k1/values", "value " + std::to_string(put++), 1);
    ASSERT_FALSE(a.accepting());
    a.put("station/k1/values", "value " + std::to_string(put++), 1);
    const auto all = a.take(1000, std::chrono::milliseconds(0));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(put));
    a.confirm(all.back().seq);
    EXPECT_TRUE(a.accepting());
    EXPECT_EQ(flow, (std::vector<bool>{false, true}));
}

// A spool left larger than the backlog comes back whole and in order, the
// part past the backlog read from disk as the queue drains; larger than the
// segments' bound, it starts paused.
TEST_F(InboxTest, ASpoolLargerThanTheBacklogIsReplayedWholeInOrder)
{
    {
        Inbox a(options(1000, 300));
        for (int i = 0; i < 40; ++i)
            a.put("station/k1/values", "v" + std::to_string(i), 1);
    }
    Inbox::Options o = options(4, 300);
    o.maxBytes = 500;
    Inbox b(o);
    EXPECT_FALSE(b.accepting());
    EXPECT_EQ(b.queued(), 4u);
    std::vector<std::string> got;
    for (;;) {
        const auto ms = b.take(3, std::chrono::milliseconds(0));
        if (ms.empty())
            break;
        for (const auto& m : ms)
            got.push_back(m.payload);
        b.confirm(ms.back().seq);
    }
    ASSERT_EQ(got.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], "v" + std::to_string(i));
    EXPECT_TRUE(b.accepting());
}

TEST_F(InboxTest, ASegmentWithoutRecordsLeftByARunGoesAndHoldsNothingBack)
{
    // What a run leaves when it stopped right after opening a segment.
    std::filesystem::create_directories(scratch.path() / "spool");
    scratch.write("spool/00000000000000000001.spool", std::string("CSPOOL\r\n\x01\0\0\0\0\0\0\0", 16));
    Inbox a(options(1000, 120));
    for (int i = 0; i < 4; ++i)
        a.put("station/k1/values", std::string(100, 'v'), 1);
    const auto all = a.take(10, std::chrono::milliseconds(0));
    ASSERT_EQ(all.size(), 4u);
    a.sync();
    a.confirm(all.back().seq);
    EXPECT_TRUE(a.segments().empty());
}
