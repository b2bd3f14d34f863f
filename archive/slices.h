// Work over the slots of a day split into a few contiguous slices that run at
// the same time: the conversions of a whole day file are bound by the
// processor, not by the file.
#pragma once

#include <cstddef>
#include <functional>

namespace archive {

// Runs work(begin, end) over [0, n) in up to four slices of at least minSlice
// items each (fewer on a machine with fewer processors), the last slice on the
// calling thread. Returns when every slice is done.
void forSlices(std::size_t n, std::size_t minSlice, const std::function<void(std::size_t, std::size_t)>& work);

} // namespace archive
