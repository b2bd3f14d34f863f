#include "archive/slices.h"

#include <algorithm>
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
    for (std::size_t k = 0; k + 1 < slices; ++k)
        helpers.emplace_back([&work, k, per, n] { work(k * per, std::min(n, (k + 1) * per)); });
    work((slices - 1) * per, n);
}

} // namespace archive
