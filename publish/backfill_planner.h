// What the publisher sends next on a connection: the live slots and journal
// lines queued this run, and before them whatever the broker is missing, read
// back from the day files and "alarm.LOG", oldest first and at a bounded rate.
//
// Values. Sending starts from the last slot the broker acknowledged (or, when
// it never acknowledged one, from the first slot this program wrote). A gap
// between that and the front of the live queue (the queue dropped slots, or
// the station ran without a broker) is read from the day files, across
// midnight where it spans days; a slot no pass of the writer reached carries
// only markers and is not sent. Journal lines work alike by file offset.
//
// Threading contract. The planner belongs to the publisher thread. The live
// side (LiveFeed) is written by the archive writer and the journal under its
// mutex; the planner takes that mutex only to look at the front of a queue and
// to take it, so each decision sees the queue and the last reported positions
// together.
#pragma once

#include "publish/forward_store.h"
#include "publish/payloads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace publish {

// utcOffset: the offset from UTC in force when the slot or line was written;
// the back-fill, which has none, converts with the time zone.
struct LiveSlot {
    SlotKey key = 0;
    std::vector<float> values;
    std::optional<int> utcOffset;
};
struct LiveLine {
    std::string text;
    std::uint64_t start = 0;            // where it begins in the file …
    std::optional<std::uint64_t> end;   // … and ends; nothing when it missed the file
    std::optional<int> utcOffset;
};

// The live side as the publisher keeps it, every part guarded by mutex.
struct LiveFeed {
    std::mutex& mutex;
    std::deque<LiveSlot>& slotQueue;
    std::deque<LiveLine>& lineQueue;
    const std::optional<SlotKey>& firstWritten;      // the first slot the writer reported this run
    const std::optional<SlotKey>& lastWritten;       // the newest one
    const std::optional<std::uint64_t>& journalEnd;  // the journal file's length after its newest line
};

// The back-fill's counters, over every run of a publisher; read from any thread.
struct BackfillProgress {
    std::atomic<std::uint64_t> slotsSent{0}; // slots sent from the day files
    std::atomic<std::uint64_t> linesSent{0}; // lines sent from the journal file
    std::atomic<std::int64_t> done{0};    // slots of the current (or last) back-fill gone through
    std::atomic<std::int64_t> total{0};
};

// Where the planned messages go: the broker session in the publisher.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Another message may be handed over now.
    virtual bool room() const = 0;
    // False when it could not be handed over (the connection is lost).
    virtual bool sendValues(const std::string& payload, SlotKey key) = 0;
    virtual bool sendLine(const std::string& payload, std::optional<std::uint64_t> end) = 0;
};

class BackfillPlanner {
public:
    // The back-fill sends at most this many messages of each kind per batch, a
    // batch every kBatchPause: 200 a second.
    static constexpr int kPerBatch = 10;
    static constexpr std::chrono::milliseconds kBatchPause{50};

    BackfillPlanner(const std::filesystem::path& dir, const std::filesystem::path& journalPath,
        std::vector<ArchivedColumn> columns, int tPeriod, LiveFeed feed, BackfillProgress& progress);

    // A new connection: what was in flight on the last one went with it, so
    // sending begins again after what the broker acknowledged.
    void restart(const ForwardState& acked);

    // Hands over what is due at now while the sink has room: back-fill first
    // (a batch at most per kBatchPause), then the live entries. True while
    // more is waiting.
    bool pass(MessageSink& sink, std::chrono::steady_clock::time_point now);

private:
    bool sendValues(MessageSink& sink);
    // The slots from from through last.
    void beginValuesBackfill(SlotKey from, SlotKey last);
    std::int64_t slotsBetween(SlotKey from, SlotKey to) const;
    void backfillValues(MessageSink& sink);
    bool sendJournal(MessageSink& sink);
    void backfillJournal(MessageSink& sink);

    const std::vector<ArchivedColumn> m_columns;
    const int m_tPeriod;
    const DaySlotReader m_reader;
    const std::filesystem::path m_journalPath;
    const LiveFeed m_feed;
    BackfillProgress& m_progress;

    std::optional<SlotKey> m_valuesSent;        // the last slot handed to the broker on this connection
    std::optional<std::uint64_t> m_journalSent; // the journal offset after the last line handed over
    SlotKey m_valuesFrom = 0, m_valuesTo = 0;   // the slots still to back-fill
    SlotKey m_valuesLast = 0;                   // the last of them
    std::uint64_t m_journalFrom = 0, m_journalTo = 0;
    std::vector<float> m_backfillValues;
    int m_budget = 0;
    std::chrono::steady_clock::time_point m_nextBatch;
};

} // namespace publish
