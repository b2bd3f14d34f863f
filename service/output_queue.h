// Standard output and standard error of the headless station, written without
// ever waiting: what the descriptor does not take at once waits in a bounded
// queue and goes out once it is writable again; what does not fit is dropped
// and counted. A reader that stalls therefore never holds up a signal, quit or
// the end of the run, nor a worker thread that reports something.
#pragma once

#include "platform/wake_signal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service {

class OutputQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 256 * 1024;

    // Puts fd in non-blocking mode for the queue's life time.
    explicit OutputQueue(int fd, std::size_t capacity = kDefaultCapacity);
    // Writes what the descriptor takes without waiting, then gives it back its
    // old mode.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues text whole, or drops it whole when the queue has no room for it,
    // and writes what the descriptor takes now. From any thread.
    void put(std::string_view text);
    // Each line with its line end, each kept or dropped on its own.
    void putLines(const std::vector<std::string>& lines);

    // Writes what the descriptor takes now.
    void flush();
    // Flushes until the queue is empty or timeout has passed; true when empty.
    bool drain(std::chrono::milliseconds timeout);

    int fd() const { return m_fd; }
    bool pending() const;
    // Readable once text was left waiting for the descriptor, until cleared:
    // the writing thread's loop polls it, so that text queued by another
    // thread is sent on without a timer.
    const platform::WakeSignal& leftWaiting() const { return m_leftWaiting; }
    // Texts and lines dropped because the queue was full or the reader gone.
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    void flushLocked();

    int m_fd;
    int m_savedFlags = -1;
    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::string m_queue;
    std::size_t m_head = 0; // bytes of m_queue already written
    bool m_gone = false;    // the reader went away: nothing more is written
    std::atomic<std::uint64_t> m_dropped{0};
    const platform::WakeSignal m_leftWaiting;
};

} // namespace service
