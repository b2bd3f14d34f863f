#include "archive/slices.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace archive {

void forSlices(std::size_t n, std::size_t minSlice, const std::function<void(std::size_t, std::size_t)>& work)
{
    constexpr std::size_t kMaxSlices = 4;
    const std::size_t processors = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t slices = std::clamp<std::size_t>(n / std::max<std::size_t>(minSlice, 1), 1, std::min(kMaxSlices, processors));
    const std::size_t per = (n + slices - 1) / slices;
    std::vector<std::jthread> helpers;
    for (std::size_t k = 0; k + 1 < slices; ++k) {
        const std::size_t begin = k * per;
        const std::size_t end = std::min(n, (k + 1) * per);
        try {
            helpers.emplace_back([&work, begin, end] { work(begin, end); });
        } catch (const std::system_error&) {
            // No thread to be had (the system is out of them): the slice is
            // done here instead, the work is the same.
            work(begin, end);
        }
    }
    work((slices - 1) * per, n);
}

} // namespace archive
