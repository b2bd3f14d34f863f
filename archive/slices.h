// Work over the slots of a day, split into a few contiguous slices that run at
// the same time only when the work is large enough to pay for the threads:
// converting a whole day file is bound by the processor, not by the file, but
// one thread converts a day of a few lines in well under a millisecond.
#pragma once

#include <cstddef>
#include <functional>

namespace archive {

// About the values one thread converts in a millisecond: for less than two of
// these no helper thread is started, and each helper gets at least this many.
inline constexpr std::size_t kValuesPerSlice = 1u << 18;

// Runs work(begin, end) over [0, n) slots of valuesPerSlot values each: on the
// calling thread alone for less than two slices' worth or with one processor
// to run on, otherwise in up to four slices (no more than the processors this
// process may run on), each on a helper thread while the calling thread waits.
// Returns when every slice is done.
void forSlices(std::size_t n, std::size_t valuesPerSlot, const std::function<void(std::size_t, std::size_t)>& work);

} // namespace archive
