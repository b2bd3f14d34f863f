// The worker between the spool and a sink that records what it is given
// and fails on demand, as the store does when the database goes away.
#include "central/ingest_worker.h"

#include "central/db.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace central;
using namespace std::chrono_literals;
using testing_support::ScratchDirTest;

namespace {

// Stands in for the store. The worker's thread calls it while the test looks on, hence the mutex
// and the atomics. refuseOpens and failWrites count down, so a test sets them before start() and
// the sink recovers by itself once they reach zero.
class RecordingSink : public BatchSink {
public:
    void open() override
    {
        std::lock_guard lock(mutex);
        // Counted before the refusal, so opens includes the failed attempts.
        ++opens;
        if (refuseOpens > 0) {
            --refuseOpens;
            throw db::Error("connection refused", "08001", true);
        }
    }
    void write(const std::vector<IngestMessage>& batch) override
    {
        std::lock_guard lock(mutex);
        // Every attempt leaves its size here, while batches holds only the accepted ones;
        // comparing the two shows the retries.
        attempts.push_back(batch.size());
        if (failWrites > 0) {
            --failWrites;
            throw db::Error("server closed the connection unexpectedly", "", lostOnFailure);
        }
        batches.push_back(batch);
    }
    // Touches only an atomic, which lets a test poll it without the mutex while the worker runs.
    int compact() override
    {
        ++compactions;
        return 0;
    }
    void applyRetention(std::int64_t) override { ++retentions; }

    std::size_t storedCount()
    {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& b : batches)
            n += b.size();
        return n;
    }

    std::mutex mutex;
    std::vector<std::vector<IngestMessage>> batches;
    std::vector<std::size_t> attempts;
    int opens = 0;
    int refuseOpens = 0;
    int failWrites = 0;
    bool lostOnFailure = true;
    std::atomic<int> compactions{0};
    std::atomic<int> retentions{0};
};

// Slot i of a day of 1 s slots, at i s after midnight (+03:00).
std::string valuesPayload(int slot)
{
    // Slot 3661 gives the time 01:01:01, the utc 1799013661, and 3661 as both slot and value.
    // Slots up to 86399 stay within the day.
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", slot / 3600, slot / 60 % 60, slot % 60);
    return R"({"time":"2027-01-04T)" + std::string(time) + R"(","utc":)" + std::to_string(1799010000 + slot) + R"(,"slot":)"
        + std::to_string(slot) + R"(,"values":[{"index":0,"code":"TE1","value":)" + std::to_string(slot) + "}]}";
}

// The condition is checked before the limit, so one that already holds succeeds even with no time
// left. It runs on the test's thread against a live worker, so it may read only locked or atomic
// state.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Inbox and worker log into the same list, partly from the worker's thread, so logged is guarded
// by logMutex. linesWith() hands out copies that stay valid once the lock is released.
class IngestWorkerTest : public ScratchDirTest {
protected:
    Inbox::Options inboxOptions()
    {
        Inbox::Options o;
        o.dir = scratch.path() / "spool";
        o.log = [this](const std::string& l) { log(l); };
        return o;
    }
    IngestWorker::Options workerOptions()
    {
        IngestWorker::Options o;
        // Short times keep the tests quick: a batch closes after 50 ms, and the retry waits can
        // grow only from 10 through 20 to 40 ms.
        o.batchAge = 50ms;
        o.firstRetry = 10ms;
        o.longestRetry = 40ms;
        o.log = [this](const std::string& l) { log(l); };
        return o;
    }
    void log(const std::string& line)
    {
        std::lock_guard lock(logMutex);
        logged.push_back(line);
    }
    std::vector<std::string> linesWith(const std::string& part)
    {
        std::lock_guard lock(logMutex);
        std::vector<std::string> out;
        for (const auto& l : logged)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::mutex logMutex;
    std::vector<std::string> logged;
};

} // namespace

TEST_F(IngestWorkerTest, BatchesOfAtMostAThousandInOrderAndTheSpoolEmpties)
{
    Inbox inbox(inboxOptions());
    RecordingSink sink;
    std::vector<std::string> applied;
    IngestWorker::Options o = workerOptions();
    o.compactEvery = 20ms;
    // Declared after the inbox and the sink, so it is destroyed first and its thread is joined
    // while both still exist.
    IngestWorker worker(inbox, sink,
        [&](const std::string& station, const StationMessage& m, std::int64_t) {
            // Filled on the worker's thread without a lock; the test reads it only after stop()
            // has joined that thread.
            applied.push_back(station + ":" + std::to_string(m.index()));
        },
        o);
    // Everything is queued before the start, so there is more than two full batches' worth and the
    // limit of 1000 comes into play.
    for (int i = 0; i < 2500; ++i)
        inbox.put("station/k1/values", valuesPayload(i), 1799010000 + i);
    inbox.put("station/k2/state", "online", 1799020000);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.counters().stored == 2501; })) << worker.counters().stored;
    // Compaction comes round while the worker idles.
    ASSERT_TRUE(waitUntil([&] { return sink.compactions.load() >= 2; }));
    worker.stop();
    std::int64_t next = 0;
    for (const auto& batch : sink.batches) {
        EXPECT_LE(batch.size(), 1000u);
        for (const IngestMessage& m : batch) {
            if (m.station != "k1")
                continue;
            // Slot and arrival time both follow the put order, so one running number proves that
            // nothing was lost, repeated or reordered across batches.
            EXPECT_EQ(std::get<ValuesMessage>(m.message).slot, next);
            EXPECT_EQ(m.receivedUtc, 1799010000 + next);
            ++next;
        }
    }
    EXPECT_EQ(next, 2500);
    EXPECT_EQ(applied.size(), 2501u);
    // The number is the index of the variant's alternative: "online" was put last, was shown last
    // and decoded to the first alternative.
    EXPECT_EQ(applied.back(), "k2:0");
    EXPECT_TRUE(inbox.segments().empty());
    // Retention is due on the first turn and then only after an hour, so a short run sees exactly
    // one.
    EXPECT_EQ(sink.retentions.load(), 1);
    EXPECT_GE(sink.compactions.load(), 1);
    const IngestCounters c = worker.counters();
    EXPECT_EQ(c.received, 2501u);
    EXPECT_EQ(c.backlog, 0u);
    EXPECT_TRUE(c.databaseOk);
}

// Six messages are taken: four malformed, one stored, and the acknowledgement that is neither. The
// four give three log lines, because two of them share station k1 and the leaf "values".
TEST_F(IngestWorkerTest, MalformedMessagesAreCountedLoggedOncePerStationAndLeafAndSkipped)
{
    Inbox inbox(inboxOptions());
    RecordingSink sink;
    IngestWorker worker(inbox, sink, {}, workerOptions());
    inbox.put("station/k1/values", "{", 1);
    inbox.put("station/k1/values", valuesPayload(1), 1);
    inbox.put("station/k1/values", R"({"slot":1})", 1);
    inbox.put("station/k1/meta", "[]", 1);
    inbox.put("station/k2/values", "null", 1);
    inbox.put("station/k2/cmd/ack", "anything", 1); // not the centre's: neither stored nor malformed
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.counters().received == 6; }));
    // received goes up while the batch is still being gathered, so it does not show that the batch
    // was stored. Empty segments do, and also that the skipped messages were confirmed.
    ASSERT_TRUE(waitUntil([&] { return inbox.segments().empty(); }));
    worker.stop();
    EXPECT_EQ(worker.counters().malformed, 4u);
    EXPECT_EQ(worker.counters().stored, 1u);
    const auto lines = linesWith("malformed");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"values\" message from station \"k1\": invalid JSON"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"meta\" message from station \"k1\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("station \"k2\""), std::string::npos) << lines[2];
}

// Runs once with failures that lose the connection and once with failures that leave it open; both
// must repeat the same five messages.
TEST_F(IngestWorkerTest, AFailedBatchIsRetriedWholeWithAGrowingWait)
{
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost);
        // Each round needs an empty spool, or messages left in it would be replayed into the batch
        // and change its size.
        std::filesystem::remove_all(scratch.path() / "spool");
        Inbox inbox(inboxOptions());
        RecordingSink sink;
        sink.failWrites = 3;
        sink.lostOnFailure = lost;
        IngestWorker worker(inbox, sink, {}, workerOptions());
        for (int i = 0; i < 5; ++i)
            inbox.put("station/k1/values", valuesPayload(i), 1);
        worker.start();
        ASSERT_TRUE(waitUntil([&] { return worker.counters().stored == 5; }));
        worker.stop();
        // Three refusals of the same five, then the five once.
        EXPECT_EQ(sink.attempts, (std::vector<std::size_t>{5, 5, 5, 5}));
        ASSERT_EQ(sink.batches.size(), 1u);
        // A lost connection is opened again before each retry.
        EXPECT_EQ(sink.opens, lost ? 4 : 1);
        const auto lines = linesWith("could not store 5 messages");
        ASSERT_EQ(lines.size(), 3u);
        // The first wait is 10 ms, which prints as 0.0 with one decimal.
        EXPECT_NE(lines[0].find("server closed the connection unexpectedly; retrying in 0.0 s"), std::string::npos)
            << lines[0];
        EXPECT_TRUE(worker.counters().lastError.empty());
        logged.clear();
    }
}

TEST_F(IngestWorkerTest, TheDatabaseIsOpenedWithBackoffBeforeAnything)
{
    Inbox inbox(inboxOptions());
    RecordingSink sink;
    sink.refuseOpens = 2;
    IngestWorker worker(inbox, sink, {}, workerOptions());
    inbox.put("station/k1/values", valuesPayload(0), 1);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.counters().stored == 1; }));
    worker.stop();
    // Two refusals and the success; only the refusals are logged.
    EXPECT_EQ(sink.opens, 3);
    EXPECT_EQ(linesWith("could not connect to the database: connection refused").size(), 2u);
}

TEST_F(IngestWorkerTest, StopStoresWhatIsInHandAndTheSpoolKeepsWhatCouldNotBe)
{
    {
        Inbox inbox(inboxOptions());
        RecordingSink sink;
        IngestWorker::Options o = workerOptions();
        o.batchAge = 10s; // the batch is still open when the stop comes
        IngestWorker worker(inbox, sink, {}, o);
        worker.start();
        for (int i = 0; i < 7; ++i)
            inbox.put("station/k1/values", valuesPayload(i), 1);
        // Seven received means that all are out of the inbox and in the worker's hand, while the
        // batch stays open for its 10 s. What the sink gets afterwards therefore comes from the
        // stop.
        ASSERT_TRUE(waitUntil([&] { return worker.counters().received == 7; }));
        worker.stop();
        EXPECT_EQ(sink.storedCount(), 7u);
        EXPECT_TRUE(inbox.segments().empty());
    }
    {
        Inbox inbox(inboxOptions());
        RecordingSink sink;
        // More failures than the test can use up, so no write succeeds, not even the last try
        // during stop().
        sink.failWrites = 1000;
        IngestWorker worker(inbox, sink, {}, workerOptions());
        for (int i = 0; i < 3; ++i)
            inbox.put("station/k1/values", valuesPayload(i), 1);
        worker.start();
        // lastError is empty until the first failure, so this waits until a write was really
        // refused before stopping.
        ASSERT_TRUE(waitUntil([&] { return !worker.counters().lastError.empty(); }));
        worker.stop();
        EXPECT_EQ(sink.storedCount(), 0u);
        // A reconnect between tries may set it to true for a moment, but the refused write that
        // follows clears it again.
        EXPECT_FALSE(worker.counters().databaseOk);
    }
    // The next run finds the three the store never took.
    Inbox again(inboxOptions());
    // The block above has ended, so its inbox has let go of the folder before this one reads it.
    // All three come back because no refused batch is confirmed.
    EXPECT_EQ(again.take(10, 0ms).size(), 3u);
}
