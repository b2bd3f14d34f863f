// Blocks made on threads and taken in order: every block once and in order,
// and a failure on either side ends the run without a hang, nothing taken
// after the failed block.
#include "export/block_pipeline.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

struct Case {
    int workers;
    std::int64_t failMakeAt; // -1: never
    std::int64_t failTakeAt;
    arkivo::PipelineEnd end;
    std::int64_t taken; // blocks taken, 0 … taken − 1
};

TEST(BlockPipeline, TakesEveryBlockInOrderAndStopsAtAFailure)
{
    constexpr std::int64_t kBlocks = 500;
    using arkivo::PipelineEnd;
    const Case cases[] = {
        {4, -1, -1, PipelineEnd::Done, kBlocks},
        {1, -1, -1, PipelineEnd::Done, kBlocks},
        {3, 123, -1, PipelineEnd::MakeFailed, 123},
        {4, 0, -1, PipelineEnd::MakeFailed, 0},
        {4, -1, 77, PipelineEnd::TakeFailed, 78}, // the refused block was handed over
        {2, -1, kBlocks - 1, PipelineEnd::TakeFailed, kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, make fails at " << c.failMakeAt
                                        << ", take at " << c.failTakeAt);
        struct Buffer {
            std::int64_t block = -1;
            std::vector<std::int64_t> payload;
        };
        std::vector<Buffer> ring(2 * static_cast<std::size_t>(c.workers));
        std::vector<std::int64_t> taken;
        bool payloadsMatch = true;
        auto make = [&](std::int64_t b, Buffer& buf) {
            if (b == c.failMakeAt)
                return false;
            buf.block = b;
            buf.payload.assign(64, b); // a buffer reused while still being read would mix blocks
            return true;
        };
        auto take = [&](std::int64_t b, Buffer& buf) {
            taken.push_back(buf.block);
            for (std::int64_t v : buf.payload)
                payloadsMatch = payloadsMatch && v == b;
            return b != c.failTakeAt;
        };
        const PipelineEnd end = arkivo::runBlocksInOrder(kBlocks, ring, c.workers, make, take);
        EXPECT_EQ(end, c.end);
        std::vector<std::int64_t> expected(static_cast<std::size_t>(c.taken));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(taken, expected);
        EXPECT_TRUE(payloadsMatch);
    }
}

} // namespace
