#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/system_pages.h"
#include "transport/large_buffer.h"

namespace mirel_rdp {
namespace {

constexpr size_t MiB = size_t{1} << 20;

LargeBlockCounts Since(const LargeBlockCounts& before) {
    const LargeBlockCounts now = CountLargeBlocks();
    return {now.made - before.made, now.live - before.live, now.liveBytes - before.liveBytes,
            now.keptBytes - before.keptBytes};
}

// The system's pages come zero-filled and whole, to the last byte.
TEST(SystemPagesTest, MappedPagesAreZeroAndWritableToTheLastByte) {
    constexpr size_t Bytes = 3 * MiB + 5;
    unsigned long error = 0;
    auto* pages = static_cast<uint8_t*>(platform::MapSystemPages(Bytes, error));
    ASSERT_NE(pages, nullptr) << error;
    size_t nonZero = 0;
    for (size_t at = 0; at < Bytes; at += 4096) {
        nonZero += pages[at] != 0;
    }
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(pages[Bytes - 1], 0);
    std::memset(pages, 0x5A, Bytes);
    EXPECT_EQ(pages[Bytes - 1], 0x5A);
    platform::UnmapSystemPages(pages, Bytes);
}

struct BlockCase {
    const char* name;
    size_t bytes;
    bool mapped;
};

void PrintTo(const BlockCase& row, std::ostream* out) {
    *out << row.name;
}

class LargeBlockTest : public ::testing::TestWithParam<BlockCase> {};

// From the edge up a block is a mapping (its own, or one kept for reuse)
// that holds the whole size and leaves the counts when freed; below it the
// heap's, which the counts never see.
TEST_P(LargeBlockTest, FromTheEdgeUpABlockIsAMappingThatLeavesTheCountsWhenFreed) {
    const BlockCase& row = GetParam();
    const LargeBlockLease lease;
    const LargeBlockCounts before = CountLargeBlocks();
    auto* block = static_cast<uint8_t*>(AllocateLargeBlock(row.bytes));
    const LargeBlockCounts held = Since(before);
    EXPECT_EQ(held.live, row.mapped ? 1u : 0u);
    EXPECT_EQ(held.liveBytes, row.mapped ? row.bytes : 0u);
    std::memset(block, 0xA5, row.bytes);
    EXPECT_EQ(block[row.bytes - 1], 0xA5);
    FreeLargeBlock(block, row.bytes);
    const LargeBlockCounts after = Since(before);
    EXPECT_EQ(after.live, 0u);
    EXPECT_EQ(after.liveBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeBlockTest,
                         ::testing::Values(BlockCase{"OneByte", 1, false},
                                           BlockCase{"JustBelowTheEdge", LargeBlockBytes - 1, false},
                                           BlockCase{"AtTheEdge", LargeBlockBytes, true},
                                           BlockCase{"JustAboveTheEdge", LargeBlockBytes + 1, true},
                                           BlockCase{"SeveralMegabytesAndOddBytes", 5 * MiB + 3, true}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return std::string(info.param.name);
                         });

// A freed mapping of up to 2 MiB serves the next block of nearly its size
// without the system; larger ones go back at once, at most a few are kept,
// and the last lease gives those back.
TEST(KeptMappingTest, AFewFreedMappingsAreKeptForTheirSizeUntilTheLastLeaseGoes) {
    const LargeBlockCounts start = CountLargeBlocks();
    {
        const LargeBlockLease lease;
        void* first = AllocateLargeBlock(MiB + 100);
        FreeLargeBlock(first, MiB + 100);
        const LargeBlockCounts before = CountLargeBlocks();
        EXPECT_GE(before.keptBytes - start.keptBytes, MiB + 100);
        void* second = AllocateLargeBlock(MiB + 60);
        EXPECT_EQ(second, first);
        EXPECT_EQ(Since(before).made, 0u);
        FreeLargeBlock(second, MiB + 60);

        const LargeBlockCounts beforeLarge = CountLargeBlocks();
        void* large = AllocateLargeBlock(3 * MiB);
        FreeLargeBlock(large, 3 * MiB);
        EXPECT_EQ(Since(beforeLarge).made, 1u);
        EXPECT_EQ(Since(beforeLarge).keptBytes, 0u);

        void* many[8];
        for (void*& block : many) {
            block = AllocateLargeBlock(MiB);
        }
        for (void* block : many) {
            FreeLargeBlock(block, MiB);
        }
        EXPECT_LE(CountLargeBlocks().keptBytes, 4 * (MiB + MiB / 8));
        EXPECT_EQ(Since(start).live, 0u);
    }
    EXPECT_EQ(CountLargeBlocks().keptBytes, 0u);
}

uint8_t Pattern(size_t at) {
    return static_cast<uint8_t>((at * 131 + at / 4093) & 0xFF);
}

// A buffer that grows from the heap into a mapping, and from one mapping
// into a larger one, keeps every byte, and holds one mapping at a time.
TEST(LargeBufferTest, GrowingAcrossTheEdgeKeepsEveryByteAndOneMapping) {
    const LargeBlockLease lease;
    const LargeBlockCounts before = CountLargeBlocks();
    LargeBuffer buffer;
    size_t filled = 0;
    for (const size_t size : {LargeBlockBytes - 4096, 3 * MiB + 7, 9 * MiB}) {
        SCOPED_TRACE(size);
        while (filled < size) {
            buffer.push_back(Pattern(filled++));
        }
        const LargeBlockCounts now = Since(before);
        EXPECT_EQ(now.live, buffer.capacity() >= LargeBlockBytes ? 1u : 0u);
        EXPECT_EQ(now.liveBytes, buffer.capacity() >= LargeBlockBytes ? buffer.capacity() : 0u);
        size_t wrong = 0;
        for (size_t at = 0; at < buffer.size(); ++at) {
            wrong += buffer[at] != Pattern(at);
        }
        EXPECT_EQ(wrong, 0u);
    }
    LargeBuffer().swap(buffer);
    EXPECT_EQ(Since(before).live, 0u);
    EXPECT_EQ(Since(before).liveBytes, 0u);
}

struct RefusedCase {
    const char* name;
    size_t bytes;
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

class RefusedBlockTest : public ::testing::TestWithParam<RefusedCase> {};

// A mapping the system refuses is out of memory as operator new reports it,
// with the system's reason, and counts nothing.
TEST_P(RefusedBlockTest, IsABadAllocWithTheSystemsErrorAndLeavesNothingMapped) {
    const size_t bytes = GetParam().bytes;
    const LargeBlockCounts before = CountLargeBlocks();
    unsigned long error = 0;
    EXPECT_EQ(platform::MapSystemPages(bytes, error), nullptr);
    EXPECT_NE(error, 0u);
    try {
        AllocateLargeBlock(bytes);
        ADD_FAILURE() << "the system gave " << bytes << " bytes";
    } catch (const LargeBlockRefused& refused) {
        EXPECT_EQ(refused.error, error);
    }
    // Through a buffer, as the library's callers meet it: their catch of
    // std::bad_alloc sees it, and the buffer keeps what it held.
    LargeBuffer buffer(100, 7);
    EXPECT_THROW(buffer.resize(bytes), std::bad_alloc);
    EXPECT_EQ(buffer, LargeBuffer(100, 7));
    EXPECT_EQ(Since(before).made, 0u);
    EXPECT_EQ(Since(before).live, 0u);
}

// Both beyond the 47 bits of address space a process has on either system.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedBlockTest,
                         ::testing::Values(RefusedCase{"BeyondTheAddressSpace", size_t{1} << 48},
                                           RefusedCase{"AQuarterOfEverything", SIZE_MAX / 4}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mirel_rdp
