#include "archive/slices.h"

#include "platform/cores.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace archive {

void forSlices(std::size_t n, std::size_t valuesPerSlot, const std::function<void(std::size_t, std::size_t)>& work)
{
    constexpr std::size_t kMaxSlices = 4;
    const std::size_t paying = n * std::max<std::size_t>(valuesPerSlot, 1) / kValuesPerSlice;
    const std::size_t slices = std::min({paying, kMaxSlices, static_cast<std::size_t>(platform::usableCores())});
    // One slice, or one processor to run on: a thread would only add its start.
    if (slices < 2) {
        work(0, n);
        return;
    }
    const std::size_t per = (n + slices - 1) / slices;
    // Every slice has a helper of its own and the calling thread only waits:
    // a helper that the system starts on the caller's processor then runs at
    // once, not after a slice of the caller's.
    std::vector<std::jthread> helpers;
    helpers.reserve(slices);
    for (std::size_t k = 0; k < slices; ++k) {
        const std::size_t begin = std::min(n, k * per);
        const std::size_t end = std::min(n, (k + 1) * per);
        try {
            helpers.emplace_back([&work, begin, end] { work(begin, end); });
        } catch (const std::system_error&) {
            // No thread to be had (the system is out of them): the slice is
            // done here instead, the work is the same.
            work(begin, end);
        }
    }
}

} // namespace archive
