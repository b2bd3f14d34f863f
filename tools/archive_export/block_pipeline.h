// Blocks of an export made on worker threads and taken in order on the
// calling thread: block b is made into buffer b % ring by whichever worker
// takes it next, and handed over (written, counted) in block order as soon as
// it and every block before it are done. A worker waits while its buffer still
// holds a block not yet handed over, so at most ring blocks are in memory.
//
// Threads: make(b, buffer) runs on the workers, one call per block, with a
// buffer no other thread touches meanwhile; take(b, buffer) runs on the
// calling thread only, in block order. Plain C++, no Qt.
#pragma once

#include <algorithm>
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
    MakeFailed,  // a make() returned false; nothing after the block before it was taken
    TakeFailed,  // a take() returned false
    NoThread,    // no worker could be started: nothing was made or taken
};

// Runs make and take for blocks 0 … count − 1 with up to `workers` threads.
// Buffer is default-constructible; buffers are reused from block to block.
template <class Buffer, class Make, class Take>
PipelineEnd runBlocksInOrder(std::int64_t count, int workers, Make make, Take take)
{
    const std::int64_t ring = 2 * static_cast<std::int64_t>(std::max(workers, 1));
    std::vector<Buffer> buffers(static_cast<std::size_t>(ring));
    std::vector<std::int64_t> ready(static_cast<std::size_t>(ring), -1); // the block a buffer holds
    std::int64_t taken = 0;
    bool stop = false;
    bool makeFailed = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::int64_t> next{0};

    auto work = [&] {
        for (std::int64_t b = next.fetch_add(1); b < count; b = next.fetch_add(1)) {
            const std::size_t k = static_cast<std::size_t>(b % ring);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || taken > b - ring; });
                if (stop)
                    return;
            }
            const bool ok = make(b, buffers[k]);
            {
                const std::lock_guard lock(mutex);
                if (ok)
                    ready[k] = b;
                else
                    stop = makeFailed = true;
            }
            changed.notify_all();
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

    bool takeFailed = false;
    for (std::int64_t b = 0; b < count && !takeFailed; ++b) {
        const std::size_t k = static_cast<std::size_t>(b % ring);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || ready[k] == b; });
            if (stop)
                break;
        }
        takeFailed = !take(b, buffers[k]);
        {
            const std::lock_guard lock(mutex);
            taken = b + 1;
            stop = stop || takeFailed;
        }
        changed.notify_all();
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    pool.clear();
    if (makeFailed)
        return PipelineEnd::MakeFailed;
    return takeFailed ? PipelineEnd::TakeFailed : PipelineEnd::Done;
}

// The same on the calling thread alone, with one buffer.
template <class Buffer, class Make, class Take>
PipelineEnd runBlocksInTurn(std::int64_t count, Make make, Take take)
{
    Buffer buffer;
    for (std::int64_t b = 0; b < count; ++b) {
        if (!make(b, buffer))
            return PipelineEnd::MakeFailed;
        if (!take(b, buffer))
            return PipelineEnd::TakeFailed;
    }
    return PipelineEnd::Done;
}

} // namespace arkivo
