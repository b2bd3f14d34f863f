// The spool between the broker and the store. Every message the centre keeps
// is appended to a segment file in the spool folder (write(2)) before it is
// queued in memory, so that a centrald that is killed loses none of what the
// broker already handed over: the next run replays the segments it finds
// before it takes anything new. The worker confirms what the store committed;
// a segment whose records are all confirmed is deleted.
//
// The queue in memory is bounded: past the backlog, messages are kept in the
// segments alone and read back in order as the queue drains, so that a long
// outage of the store costs disk, not memory, and the broker is never asked
// to hold a backlog (its sessions keep a large one badly over reconnects).
// Only when the segments reach their own bound does the inbox say so (the
// broker client then stops taking messages and the broker keeps them in the
// centre's session); once they shrank below half of it, it says so again.
//
// A segment: the header "CSPOOL\r\n", u32 version, u32 zero; then records,
// each u32 body length, u32 CRC-32 of the body, and the body: i64 received
// utc, u32 topic length, the topic, the payload. Little-endian throughout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace central {

using LogLine = std::function<void(const std::string&)>;

struct SpooledMessage {
    std::uint64_t seq = 0; // order of arrival, replayed ones first
    std::string topic;
    std::string payload;
    std::int64_t receivedUtc = 0;
};

class Inbox {
public:
    struct Options {
        std::filesystem::path dir;
        std::size_t backlog = 100000;                 // messages in memory before intake pauses
        std::uint64_t segmentBytes = 64u << 20;       // a segment is closed once it is this large
        LogLine log;
        std::uint64_t maxBytes = 16ull << 30;         // segments on disk before intake pauses
    };

    // Makes the folder when missing and reads the segments a previous run
    // left; throws std::runtime_error ("could not …") when the folder cannot
    // be made or read.
    explicit Inbox(Options options);
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // Spools one message and queues it. Never refuses: a message the broker
    // handed over is queued even when the disk fails (that is logged, and
    // spoolError() says why until a write succeeds again).
    void put(std::string topic, std::string payload, std::int64_t receivedUtc);

    // Up to max messages in order, waiting up to wait for the first one.
    std::vector<SpooledMessage> take(std::size_t max, std::chrono::milliseconds wait);
    // Wakes a take() that waits.
    void interrupt();

    // Everything up to seq is in the store: made durable where it is still
    // kept, and segments that hold nothing newer are deleted.
    void confirm(std::uint64_t seq);
    // Makes what the open segment holds durable (fdatasync) when anything
    // was written since the last sync; the worker calls it every second or
    // so, so that a power loss while the store is away costs at most that.
    void sync();

    // Called (without the inbox's lock) with false when the queue reached the
    // backlog and with true when it drained below half of it again.
    void onFlow(std::function<void(bool accepting)> listener);
    bool accepting() const;

    std::size_t queued() const;
    std::uint64_t received() const;   // put() calls of this run
    std::uint64_t replayed() const;   // records read back from a previous run
    std::string spoolError() const;
    // The segment files in the folder now, oldest first.
    std::vector<std::filesystem::path> segments() const;

private:
    struct Segment {
        std::uint64_t number = 0;
        std::filesystem::path path;
        std::uint64_t lastSeq = 0; // 0: no record yet
        std::uint64_t bytes = 0;   // its size once closed
    };

    void replay();
    bool readSegment(const std::filesystem::path& path);
    // Parses the records of bytes from at on; each one to keep(message,
    // offset of its record). False when a torn record ends them (logged).
    bool parseRecords(const std::string& bytes, std::size_t at, const std::filesystem::path& path,
        const std::function<bool(SpooledMessage&&, std::size_t)>& keep, std::size_t* end = nullptr);
    void refill();             // under m_mutex: disk-only records back into the queue
    std::uint64_t spoolBytes() const; // under m_mutex
    void openSegment();        // under m_mutex
    void closeSegment(bool sync); // under m_mutex
    void logLine(const std::string& line) const;

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SpooledMessage> m_queue;
    std::deque<Segment> m_segments; // closed ones, then the open one last when m_fd >= 0
    int m_fd = -1;
    std::uint64_t m_bytes = 0;      // of the open segment
    std::uint64_t m_synced = 0;     // m_bytes at the last sync of the open segment
    std::uint64_t m_nextNumber = 1;
    std::uint64_t m_nextSeq = 1;
    std::uint64_t m_confirmed = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_replayed = 0;
    // The first record kept on disk only: its seq (0: none), segment and offset.
    std::uint64_t m_diskSeq = 0;
    std::uint64_t m_diskSegment = 0;
    std::uint64_t m_diskOffset = 0;
    std::uint64_t m_lastReadBytes = 0; // size of the segment readSegment() read last
    std::deque<std::uint64_t> m_memoryOnly; // seqs past m_diskSeq that are queued, not on disk (a failed write)
    bool m_accepting = true;
    bool m_interrupted = false;
    std::string m_spoolError;
    std::function<void(bool)> m_flow;
};

} // namespace central
