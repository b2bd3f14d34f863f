// The ingest's one working thread: it takes the spooled messages from the
// inbox in order, decodes them (a malformed one is counted, logged once per
// station and leaf, and skipped), shows them to the fleet's state, and hands
// them in batches (at most 1000 messages or 1 s) to the store. A batch the
// store refuses is retried, the same batch, with a growing wait; the inbox
// hears of a batch only once it is committed. Compaction runs every few
// seconds, retention at the start and every hour.
#pragma once

#include "central/inbox.h"
#include "central/station_messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace central {

struct IngestMessage {
    std::string station;
    StationMessage message;
    std::int64_t receivedUtc = 0;
};

// Where the batches go: the store, or a test's recorder. Every call may
// throw db::Error; write() must be safe to repeat with the same batch.
class BatchSink {
public:
    virtual ~BatchSink() = default;
    // (Re)connects: at the start and after an error that lost the connection.
    virtual void open() = 0;
    virtual void write(const std::vector<IngestMessage>& batch) = 0;
    // Compacts the hours whose slots settled; returns how many.
    virtual int compact() = 0;
    // Drops what is older than the retention allows, as of the UTC time now.
    virtual void applyRetention(std::int64_t nowUtc) = 0;
};

struct IngestCounters {
    std::uint64_t received = 0;  // taken from the inbox
    std::uint64_t stored = 0;    // committed to the store
    std::uint64_t malformed = 0;
    std::size_t backlog = 0;     // waiting: in the inbox and in the batch in hand
    bool databaseOk = false;
    std::string lastError;       // the store's last error; empty once a write succeeded
};

class IngestWorker {
public:
    using Apply = std::function<void(const std::string& station, const StationMessage&, std::int64_t nowUtc)>;
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::size_t batchMessages = 1000;
        std::chrono::milliseconds batchAge{1000};
        std::chrono::milliseconds compactEvery{5000};
        std::chrono::milliseconds retentionEvery{3600 * 1000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{30000};
        LogLine log;
        std::function<std::int64_t()> nowUtc; // the centre's clock; system_clock when empty
    };

    IngestWorker(Inbox& inbox, BatchSink& sink, Apply apply, Options options);
    ~IngestWorker();
    IngestWorker(const IngestWorker&) = delete;
    IngestWorker& operator=(const IngestWorker&) = delete;

    void start();
    // Stops taking from the inbox, stores the batch in hand and what the
    // inbox still queues (until a write fails: the spool keeps the rest for
    // the next run), and joins the thread.
    void stop();
    // Stops at once: the batch in hand stays in the spool.
    void abandon();

    IngestCounters counters() const;
    // Moves on every turn of the loop: the watchdog's sign of life.
    std::uint64_t heartbeat() const { return m_heartbeat.load(); }

private:
    void run();
    void fill(std::vector<SpooledMessage>& raw, std::vector<IngestMessage>& batch, Clock::time_point& started);
    // True when the batch is in the store.
    bool store(const std::vector<IngestMessage>& batch, bool finalFlush);
    bool ensureOpen();
    void show(const std::string& station, const StationMessage& message);
    void housekeeping();
    void fail(const std::string& what, const std::string& reason);
    // Waits up to d, returning early (false) when stopped.
    bool sleepFor(std::chrono::milliseconds d);
    void logLine(const std::string& line) const;
    std::int64_t now() const;

    Inbox& m_inbox;
    BatchSink& m_sink;
    Apply m_apply;
    Options m_options;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_abandon{false};
    std::atomic<std::uint64_t> m_heartbeat{0};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    mutable std::mutex m_mutex; // the counters
    IngestCounters m_counters;
    bool m_open = false;
    std::chrono::milliseconds m_retry{0};
    std::set<std::pair<std::string, std::string>> m_malformedSeen; // station, leaf
    Clock::time_point m_nextCompact{};
    Clock::time_point m_nextRetention{};
    std::size_t m_inHand = 0;
};

} // namespace central
