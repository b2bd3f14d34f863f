// Blocks of an export made on worker threads and taken in order on the
// calling thread: block b is made into buffer b % ring by whichever worker
// takes it next, and handed over (written, counted) in block order as soon as
// it is done. A worker waits while its buffer still holds a block not yet
// handed over, so at most ring blocks are in memory.
//
// Threads: make(b, buffer) runs on the workers, one call per block, with a
// buffer that belongs to that worker from the moment the buffer is free for b
// until it is marked done; take(b, buffer) runs on the calling thread only, in
// block order, and owns the buffer meanwhile. Each buffer has its own lock,
// so a block done or taken wakes only the thread waiting for that buffer.
// Plain C++, no Qt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace arkivo {

enum class PipelineEnd {
    Done,
    MakeFailed,  // a make() returned false; the blocks before it were taken
    TakeFailed,  // a take() returned false
    NoThread,    // no worker could be started: nothing was made or taken
};

// Runs make and take for blocks 0 … count − 1 on up to `workers` threads,
// with the caller's buffers as the ring (at least one).
template <class Buffer, class Make, class Take>
PipelineEnd runBlocksInOrder(std::int64_t count, std::vector<Buffer>& buffers, int workers, Make make, Take take)
{
    // `free`, `done` and `failed` are guarded by `mutex`.
    struct Slot {
        std::mutex mutex;
        std::condition_variable changed;
        std::int64_t free = 0;  // the block that may be made into the buffer next
        std::int64_t done = -1; // the block the buffer holds, made and not yet taken
        bool failed = false;    // making that block failed
    };
    const auto ring = static_cast<std::int64_t>(buffers.size());
    std::vector<Slot> slots(buffers.size());
    for (std::int64_t k = 0; k < ring; ++k)
        slots[static_cast<std::size_t>(k)].free = k;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stopped{false};

    auto work = [&] {
        for (std::int64_t b = next.fetch_add(1); b < count; b = next.fetch_add(1)) {
            const auto k = static_cast<std::size_t>(b % ring);
            Slot& slot = slots[k];
            {
                std::unique_lock lock(slot.mutex);
                slot.changed.wait(lock, [&] { return stopped || slot.free == b; });
                if (stopped)
                    return;
            }
            const bool ok = make(b, buffers[k]);
            {
                const std::lock_guard lock(slot.mutex);
                slot.done = b;
                slot.failed = !ok;
            }
            slot.changed.notify_all();
            if (!ok)
                return;
        }
    };

    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    try {
        for (int w = 0; w < workers; ++w)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // The system gave fewer threads than asked: the ones started do the work.
        if (pool.empty())
            return PipelineEnd::NoThread;
    }

    PipelineEnd end = PipelineEnd::Done;
    for (std::int64_t b = 0; b < count && end == PipelineEnd::Done; ++b) {
        const auto k = static_cast<std::size_t>(b % ring);
        Slot& slot = slots[k];
        {
            std::unique_lock lock(slot.mutex);
            slot.changed.wait(lock, [&] { return slot.done == b; });
            if (slot.failed) {
                end = PipelineEnd::MakeFailed;
                break;
            }
        }
        if (!take(b, buffers[k]))
            end = PipelineEnd::TakeFailed;
        {
            const std::lock_guard lock(slot.mutex);
            slot.free = b + ring;
        }
        slot.changed.notify_all();
    }
    // Workers still waiting for a buffer (after a failure) wake and see the
    // stop: it is set before each slot's lock is taken, so none can miss it
    // between its test and its sleep.
    stopped = true;
    for (Slot& slot : slots) {
        { const std::lock_guard lock(slot.mutex); }
        slot.changed.notify_all();
    }
    pool.clear();
    return end;
}

// The same on the calling thread alone, with one buffer.
template <class Buffer, class Make, class Take>
PipelineEnd runBlocksInTurn(std::int64_t count, Buffer& buffer, Make make, Take take)
{
    for (std::int64_t b = 0; b < count; ++b) {
        if (!make(b, buffer))
            return PipelineEnd::MakeFailed;
        if (!take(b, buffer))
            return PipelineEnd::TakeFailed;
    }
    return PipelineEnd::Done;
}

} // namespace arkivo
