#define ZLIB_CONST
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kit/reference_gzip.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/environment_variable.h"
#include "support/gzip_decoder.h"
#include "support/peer_packets.h"
#include "support/recording_client.h"
#include "support/recording_observer.h"
#include "transport/compression_pool.h"
#include "transport/deflate_states.h"
#include "transport/parallel_gzip.h"
#include "transport/peer_packet.h"
#include "transport/peer_sender.h"
#include "transport/shared_compression_pool.h"

namespace mirel_rdp {
namespace {

using test_support::GunzipWithZlib;
using test_support::HeaderOf;
using test_support::JoinPayloads;
using test_support::LibraryLine;
using test_support::MakePipeMessage;
using test_support::RecordingClient;
using test_support::RecordingObserver;
using test_support::ScopedEnvironmentVariable;
using Bytes = std::vector<uint8_t>;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * 1024;

// Letters from an alphabet of 16: shrinks to about half, and quickly, so
// that even the largest message compresses in seconds.
Bytes HalfCompressibleMessage(size_t size, uint32_t seed) {
    Bytes message = MakePipeMessage(1, 16, seed, true);
    message.resize(size);
    std::mt19937 random(seed);
    for (size_t at = 16; at < size; ++at) {
        message[at] = static_cast<uint8_t>('a' + (random() & 15));
    }
    wire::WriteI32(message.data() + 4, static_cast<int32_t>(size));
    return message;
}

// Both decoders of other makes give the message back.
void ExpectDecodesToMessage(std::span<const uint8_t> stream, const Bytes& message) {
    EXPECT_TRUE(GunzipWithZlib(stream) == message) << "zlib inflate";
    if (test_support::GzipProgramWorks()) {
        const auto decoded = test_support::GunzipWithProgram(stream);
        ASSERT_TRUE(decoded.has_value()) << "gzip -d failed";
        EXPECT_TRUE(*decoded == message) << "gzip -d gave " << decoded->size() << " bytes";
    }
}

// A sender on a pool of four threads, whatever the machine, and a receiver
// for its packets.
class PooledSenderTest : public ::testing::Test {
protected:
    ScopedEnvironmentVariable threads{CompressionThreadsVariable, "4"};
    CompressionPoolLease lease;
    RecordingObserver senderObserver;
    RecordingClient sender{&senderObserver};
    RecordingObserver receiverObserver;
    RecordingClient receiver{&receiverObserver};

    // Sends the message and feeds its packets to the receiver, which must
    // hand exactly the message to its server; answers the data sent.
    Bytes RoundTrip(const Bytes& message) {
        sender.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
        const auto packets = senderObserver.Packets();
        for (const auto& packet : packets) {
            receiver.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
        }
        auto delivered = receiver.TakeServerMessages();
        EXPECT_EQ(delivered.size(), 1u);
        EXPECT_TRUE(!delivered.empty() && delivered[0] == message) << "receive path";
        wasCompressed = !packets.empty() && (HeaderOf(packets[0]).flags & FlagCompressed) != 0;
        return JoinPayloads(packets);
    }

    // Every library line of the test: the receiver, made last, has the sink.
    std::vector<std::string> LogLines() const {
        auto lines = senderObserver.LogLines();
        for (auto& line : receiverObserver.LogLines()) {
            lines.push_back(line);
        }
        return lines;
    }

    bool wasCompressed = false;
};

struct BoundaryCase {
    const char* name;
    size_t size;
    // Blocks of this size are what the case is about, on four threads.
    size_t blockSize;
};

void PrintTo(const BoundaryCase& row, std::ostream* out) {
    *out << row.name;
}

class BoundaryTest : public PooledSenderTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(BoundaryTest, RoundTripsThroughReceivePathZlibAndGzipWithTheSingleStreamsHeader) {
    ASSERT_EQ(GzipBlockSize(GetParam().size, 4), GetParam().blockSize);
    const Bytes message = MakePipeMessage(3, static_cast<int32_t>(GetParam().size), 11, true);
    const Bytes stream = RoundTrip(message);
    ASSERT_TRUE(wasCompressed);
    ExpectDecodesToMessage(stream, message);
    const Bytes single = kit::GzipLevel9(message);
    ASSERT_GE(stream.size(), 10u);
    EXPECT_TRUE(Bytes(stream.begin(), stream.begin() + 10) == Bytes(single.begin(), single.begin() + 10));
    EXPECT_TRUE(LogLines().empty()) << LogLines().front();
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoundaryTest,
                         ::testing::Values(BoundaryCase{"TwoBlocksAtTheThreshold", 32 * KiB, 16 * KiB},
                                           BoundaryCase{"WholeBlocks", 16 * 128 * KiB, 128 * KiB},
                                           BoundaryCase{"LastBlockOfOneByte", 16 * 128 * KiB + 1, 128 * KiB},
                                           BoundaryCase{"LastBlockShort", 3 * MiB + 1000, 128 * KiB},
                                           BoundaryCase{"SmallBlocksShortLast", 48 * KiB + 3, 16 * KiB}),
                         [](const ::testing::TestParamInfo<BoundaryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PooledSenderTest, MessageBelowTheThresholdIsTodaysSingleStreamByteForByte) {
    const Bytes message = MakePipeMessage(3, static_cast<int32_t>(32 * KiB - 1), 12, true);
    const Bytes stream = RoundTrip(message);
    ASSERT_TRUE(wasCompressed);
    EXPECT_TRUE(stream == kit::GzipLevel9(message));
}

struct OneBlockCase {
    const char* name;
    int32_t size;
    bool text;
};

void PrintTo(const OneBlockCase& row, std::ostream* out) {
    *out << row.name;
}

class OneBlockTest : public ::testing::TestWithParam<OneBlockCase> {};

// A message of one block, on the pool or on the calling thread alone, is the
// single zlib stream, also where deflate cannot shrink it.
TEST_P(OneBlockTest, GivesTheSingleStreamByteForByte) {
    const Bytes message = MakePipeMessage(3, GetParam().size, 22, GetParam().text);
    const Bytes single = kit::GzipLevel9(message);
    auto pool = CompressionPool::Start(2);
    ASSERT_NE(pool, nullptr);
    DeflateStates own;
    for (CompressionPool* on : {pool.get(), static_cast<CompressionPool*>(nullptr)}) {
        SCOPED_TRACE(on != nullptr ? "on the pool" : "on the calling thread");
        auto gzip = ParallelGzip::Start(on, message.data(), GetParam().size, own);
        ASSERT_TRUE(gzip);
        LargeBuffer stream;
        ASSERT_EQ(gzip.Finish(own, stream), 0);
        EXPECT_TRUE(std::ranges::equal(stream, single))
            << stream.size() << " bytes against " << single.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, OneBlockTest,
    ::testing::Values(OneBlockCase{"Text", 20000, true}, OneBlockCase{"Random", 20000, false},
                      OneBlockCase{"TextJustBelowTheThreshold", ParallelGzipThreshold - 1, true}),
    [](const ::testing::TestParamInfo<OneBlockCase>& info) { return std::string(info.param.name); });

// Each pool thread keeps one deflate state for its life and hands it to
// every task it runs.
TEST(CompressionPoolTest, ThreadHandsEveryTaskTheSameDeflateState) {
    auto pool = CompressionPool::Start(1);
    ASSERT_NE(pool, nullptr);
    std::promise<DeflateStates*> first;
    std::promise<DeflateStates*> second;
    ASSERT_TRUE(pool->Post([&](DeflateStates& own) { first.set_value(&own); }));
    ASSERT_TRUE(pool->Post([&](DeflateStates& own) { second.set_value(&own); }));
    DeflateStates* const firstState = first.get_future().get();
    EXPECT_EQ(second.get_future().get(), firstState);
}

// The client's state goes to one thread at a time; a thread that compresses
// for the same client meanwhile gets one of its own, and the next loan gets
// the client's again.
TEST(DeflateStatesLoanTest, SecondLoanAtTheSameTimeGetsAStateOfItsOwn) {
    CompressionPoolLease lease;
    DeflateStates* clients = nullptr;
    {
        const DeflateStatesLoan loan(lease);
        clients = loan.States();
        ASSERT_NE(clients, nullptr);
        const DeflateStatesLoan meanwhile(lease);
        ASSERT_NE(meanwhile.States(), nullptr);
        EXPECT_NE(meanwhile.States(), clients);
    }
    const DeflateStatesLoan next(lease);
    EXPECT_EQ(next.States(), clients);
}

TEST_F(PooledSenderTest, MessageOfTheLargestSizeRoundTrips) {
    const Bytes message = HalfCompressibleMessage(MaxMessageLength, 13);
    const Bytes stream = RoundTrip(message);
    ASSERT_TRUE(wasCompressed);
    EXPECT_LT(stream.size(), message.size());
    ExpectDecodesToMessage(stream, message);
}

// Random bytes of `randomBytes`, then what the rest of the message is made
// of: zeros, or letters.
Bytes RandomThen(size_t size, size_t randomBytes, bool zeros, uint32_t seed) {
    Bytes message = HalfCompressibleMessage(size, seed);
    std::mt19937 random(seed);
    for (size_t at = 16; at < size; ++at) {
        if (at < randomBytes) {
            message[at] = static_cast<uint8_t>(random());
        } else if (zeros) {
            message[at] = 0;
        }
    }
    return message;
}

struct ContentCase {
    const char* name;
    size_t size;
    size_t randomBytes;
    bool zeros;
    // Sent compressed, as the single stream is.
    bool compressed;
};

void PrintTo(const ContentCase& row, std::ostream* out) {
    *out << row.name;
}

class ContentTest : public PooledSenderTest, public ::testing::WithParamInterface<ContentCase> {};

// Blocks that do not shrink are stored, so that the rest of the message
// still compresses: the stream stays within 1 % of the single stream's size,
// and the message goes out as it is only where the single stream does not
// fit either, without a line when no byte of it could shrink.
TEST_P(ContentTest, StreamStaysWithinOnePercentOfTheSingleStream) {
    const ContentCase& row = GetParam();
    const Bytes message = RandomThen(row.size, row.randomBytes, row.zeros, 21);
    const Bytes single = kit::GzipLevel9(message);
    const bool singleFits = single.size() <= message.size() + 64;
    ASSERT_EQ(singleFits, row.compressed) << "single stream of " << single.size() << " bytes";
    const Bytes sent = RoundTrip(message);
    ASSERT_EQ(wasCompressed, row.compressed) << "sent " << sent.size() << " bytes";
    if (row.compressed) {
        EXPECT_LE(static_cast<double>(sent.size()), 1.01 * static_cast<double>(single.size()))
            << "single stream " << single.size();
        ExpectDecodesToMessage(sent, message);
    } else {
        EXPECT_TRUE(sent == message);
    }
    EXPECT_TRUE(LogLines().empty()) << LogLines().front();
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ContentTest,
    ::testing::Values(ContentCase{"RandomThenZeros", MiB, 128 * KiB, true, true},
                      ContentCase{"RandomThenLetters", MiB, 300 * KiB + 77, false, true},
                      ContentCase{"LettersOnly", MiB, 0, false, true},
                      ContentCase{"RandomOnly", MiB, MiB, false, false},
                      ContentCase{"RandomSmallEnoughToFitAsAStream", 64 * KiB, 64 * KiB, false, true},
                      ContentCase{"RandomAllButTheLast2000Bytes", MiB, MiB - 2000, true, true}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// Pools of their own, so that the block layout is chosen by the test.
struct DirectCase {
    const char* name;
    int threads;
    size_t size;
    size_t blocks;
};

void PrintTo(const DirectCase& row, std::ostream* out) {
    *out << row.name;
}

class DirectParallelGzipTest : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectParallelGzipTest, JoinedBlocksInflateToTheInput) {
    const DirectCase& row = GetParam();
    const size_t blockSize = GzipBlockSize(row.size, row.threads);
    ASSERT_EQ((row.size + blockSize - 1) / blockSize, row.blocks);
    auto pool = CompressionPool::Start(row.threads);
    ASSERT_NE(pool, nullptr);
    DeflateStates own;
    const Bytes message = MakePipeMessage(5, static_cast<int32_t>(row.size), 15, true);
    auto gzip = ParallelGzip::Start(pool.get(), message.data(), static_cast<int32_t>(message.size()), own);
    ASSERT_TRUE(gzip);
    LargeBuffer stream;
    ASSERT_EQ(gzip.Finish(own, stream), 0);
    EXPECT_EQ(wire::ReadU32(stream.data() + stream.size() - 4), static_cast<uint32_t>(row.size));
    ExpectDecodesToMessage(stream, message);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DirectParallelGzipTest,
                         ::testing::Values(DirectCase{"ExactlyOneBlock", 1, 16 * KiB, 1},
                                           DirectCase{"OneBlockAndOneByte", 1, 16 * KiB + 1, 2},
                                           DirectCase{"TwoThreadsTwoBlocks", 2, 32 * KiB, 2},
                                           DirectCase{"ManyMoreBlocksThanThreads", 3, 3 * MiB + 5, 25}),
                         [](const ::testing::TestParamInfo<DirectCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ParallelGzipTest, DroppedUnfinishedStopsAndWaitsForBlocksThatReadTheInput) {
    auto pool = CompressionPool::Start(2);
    ASSERT_NE(pool, nullptr);
    DeflateStates own;
    for (int round = 0; round < 5; ++round) {
        auto message = std::make_unique<Bytes>(MakePipeMessage(5, static_cast<int32_t>(2 * MiB), 16, true));
        auto gzip =
            ParallelGzip::Start(pool.get(), message->data(), static_cast<int32_t>(message->size()), own);
        ASSERT_TRUE(gzip);
        gzip = ParallelGzip();
        message.reset();  // a block still reading it would be caught by the sanitizers
    }
    // The pool still serves whole messages afterwards.
    const Bytes message = MakePipeMessage(5, static_cast<int32_t>(256 * KiB), 17, true);
    auto gzip = ParallelGzip::Start(pool.get(), message.data(), static_cast<int32_t>(message.size()), own);
    ASSERT_TRUE(gzip);
    LargeBuffer stream;
    ASSERT_EQ(gzip.Finish(own, stream), 0);
    EXPECT_TRUE(GunzipWithZlib(stream) == message);
}

// A pool of one thread that a task of the test holds until Release (at the
// latest as the test ends, before the pool joins its thread): only the
// thread that waits for a message compresses it.
class HeldPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = CompressionPool::Start(1);
        ASSERT_NE(pool, nullptr);
        ASSERT_TRUE(pool->Post([held = released](DeflateStates&) { held.wait(); }));
    }
    void TearDown() override { Release(); }
    void Release() {
        if (!releasedOnce) {
            releasedOnce = true;
            release.set_value();
        }
    }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool releasedOnce = false;
    std::unique_ptr<CompressionPool> pool;
};

// The thread that waits for a message compresses its blocks itself, so a
// pool busy with other work delays no message.
TEST_F(HeldPoolTest, FinishCompressesOnItsOwnThreadWhileThePoolIsBusy) {
    const Bytes message = MakePipeMessage(5, static_cast<int32_t>(MiB), 19, true);
    DeflateStates own;
    auto gzip = ParallelGzip::Start(pool.get(), message.data(), static_cast<int32_t>(message.size()), own);
    ASSERT_TRUE(gzip);
    LargeBuffer stream;
    auto finished = std::async(std::launch::async, [&] { return gzip.Finish(own, stream); });
    // Bounded only so that a regression fails rather than hangs the suite.
    const bool returned = finished.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    Release();
    ASSERT_TRUE(returned);
    ASSERT_EQ(finished.get(), 0);
    EXPECT_TRUE(GunzipWithZlib(stream) == message);
}

// A sender with other work between blocks takes them one at a time: each
// call compresses exactly one, the job is done with the last, and the
// stream is the one Finish would give.
TEST_F(HeldPoolTest, CompressOneBlockTakesOneBlockPerCall) {
    const Bytes message = MakePipeMessage(5, static_cast<int32_t>(MiB), 23, true);
    const size_t blockSize = GzipBlockSize(message.size(), 1);
    const size_t blocks = (message.size() + blockSize - 1) / blockSize;
    ASSERT_GT(blocks, 1u);
    DeflateStates own;
    auto gzip = ParallelGzip::Start(pool.get(), message.data(), static_cast<int32_t>(message.size()), own);
    ASSERT_TRUE(gzip);
    size_t taken = 0;
    while (gzip.CompressOneBlock(own)) {
        ++taken;
        EXPECT_EQ(gzip.Done(), taken == blocks) << "after block " << taken;
    }
    EXPECT_EQ(taken, blocks);
    EXPECT_TRUE(gzip.Done());
    LargeBuffer stream;
    ASSERT_EQ(gzip.Finish(own, stream), 0);
    EXPECT_TRUE(GunzipWithZlib(stream) == message);
}

TEST_F(PooledSenderTest, SendersOnSeveralThreadsShareThePool) {
    constexpr int Senders = 4;
    constexpr int MessagesEach = 4;
    std::vector<std::unique_ptr<RecordingObserver>> observers;
    std::vector<std::unique_ptr<RecordingClient>> clients;
    for (int i = 0; i < Senders; ++i) {
        observers.push_back(std::make_unique<RecordingObserver>());
        clients.push_back(std::make_unique<RecordingClient>(observers.back().get()));
    }
    std::vector<std::vector<Bytes>> sent(Senders);
    std::vector<std::thread> threads;
    for (int i = 0; i < Senders; ++i) {
        threads.emplace_back([&, i] {
            for (int m = 0; m < MessagesEach; ++m) {
                sent[i].push_back(MakePipeMessage(static_cast<uint16_t>(i + 1),
                                                  static_cast<int32_t>(200 * KiB + 997 * m), i * 10 + m,
                                                  true));
                clients[i]->SendToPeer(sent[i].back().data(), static_cast<int32_t>(sent[i].back().size()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < Senders; ++i) {
        SCOPED_TRACE("sender " + std::to_string(i));
        RecordingObserver receiving;
        RecordingClient receiverOfThisSender(&receiving);
        for (const auto& packet : observers[i]->Packets()) {
            ASSERT_TRUE(HeaderOf(packet).flags & FlagCompressed);
            receiverOfThisSender.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
        }
        EXPECT_TRUE(receiverOfThisSender.TakeServerMessages() == sent[i]);
    }
}

TEST(SharedCompressionPoolTest, PoolOfOneThreadGivesTheSingleStreamByteForByte) {
    ScopedEnvironmentVariable threads(CompressionThreadsVariable, "1");
    CompressionPoolLease lease;
    EXPECT_EQ(SharedCompressionPool(), nullptr);
    const Bytes message = MakePipeMessage(4, static_cast<int32_t>(MiB), 18, true);
    LargeBuffer stream;
    DeflateStates own;
    ASSERT_EQ(GzipCompress(message.data(), static_cast<int32_t>(message.size()), own, stream), 0);
    EXPECT_TRUE(std::ranges::equal(stream, kit::GzipLevel9(message)));
}

TEST(SharedCompressionPoolTest, SizeComesFromTheVariableAndEndsWithTheLastLease) {
    std::weak_ptr<CompressionPool> first;
    {
        ScopedEnvironmentVariable threads(CompressionThreadsVariable, "3");
        CompressionPoolLease one;
        CompressionPoolLease two;
        const auto pool = SharedCompressionPool();
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->Threads(), 3);
        EXPECT_EQ(SharedCompressionPool(), pool);
        first = pool;
    }
    EXPECT_TRUE(first.expired());

    ScopedEnvironmentVariable threads(CompressionThreadsVariable, "2");
    CompressionPoolLease lease;
    const auto pool = SharedCompressionPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->Threads(), 2);
}

TEST(SharedCompressionPoolTest, InvalidVariableFallsBackToTheDefaultWithOneLine) {
    RecordingObserver observer;
    RecordingClient client(&observer);
    ScopedEnvironmentVariable threads(CompressionThreadsVariable, "many");
    CompressionPoolLease lease;
    const auto pool = SharedCompressionPool();
    const unsigned cores = std::thread::hardware_concurrency();
    const int expected = cores == 0 ? 4 : static_cast<int>(std::min(cores, 4u));
    if (expected > 1) {
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->Threads(), expected);
    }
    EXPECT_EQ(observer.LogLines(),
              std::vector<std::string>{
                  LibraryLine("[MirelRdpClient] MIREL_RDP_COMPRESSION_THREADS \"many\" is not a number "
                              "from 1 to 64, using " +
                              std::to_string(expected) + "\n")});
}

struct SettingCase {
    const char* name;
    const char* text;
    unsigned cores;
    int threads;
    bool bad;
};

void PrintTo(const SettingCase& row, std::ostream* out) {
    *out << row.name;
}

class CompressionThreadsSettingTest : public ::testing::TestWithParam<SettingCase> {};

// What a bad text logs is pinned above, through the pool's own start.
TEST_P(CompressionThreadsSettingTest, GivesTheSizeAndTellsABadText) {
    const ThreadsSetting setting = ReadThreadsSetting(GetParam().text, GetParam().cores);
    EXPECT_EQ(setting.threads, GetParam().threads);
    EXPECT_EQ(setting.bad, GetParam().bad);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CompressionThreadsSettingTest,
    ::testing::Values(SettingCase{"UnsetOnManyCores", nullptr, 15, 4, false},
                      SettingCase{"UnsetOnTwoCores", nullptr, 2, 2, false},
                      SettingCase{"UnsetCoresUnknown", nullptr, 0, 4, false},
                      SettingCase{"One", "1", 15, 1, false}, SettingCase{"EightOnTwoCores", "8", 2, 8, false},
                      SettingCase{"Largest", "64", 15, 64, false}, SettingCase{"Zero", "0", 15, 4, true},
                      SettingCase{"TooMany", "65", 15, 4, true}, SettingCase{"Negative", "-2", 15, 4, true},
                      SettingCase{"Empty", "", 15, 4, true}, SettingCase{"TrailingText", "4x", 2, 2, true},
                      SettingCase{"LeadingSpace", " 4", 15, 4, true},
                      SettingCase{"Word", "many", 1, 1, true}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp
