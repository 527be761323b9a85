#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "support/bounded_call.h"
#include "support/server_fixture.h"
#include "transport/large_buffer.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using test_support::RecordingHostObserver;
using test_support::ServerCommandLine;

// Two clients and the host between them, which carries every packet of one
// into the other's RecvPacket, one call at a time per receiving client.
class TwoClients {
public:
    TwoClients() {
        observerA.carry = [this](int, const char* packet, int) { Carry(clientB, toB, packet); };
        observerB.carry = [this](int, const char* packet, int) { Carry(clientA, toA, packet); };
        clientA.emplace(&observerA);
        clientB.emplace(&observerB);
    }
    // Both stop before either goes, so that no reader carries into a
    // released client.
    ~TwoClients() {
        (*clientA)->StopServer();
        (*clientB)->StopServer();
        clientB.reset();
        clientA.reset();
    }

    RecordingHostObserver observerA;
    RecordingHostObserver observerB;
    std::optional<ClientUnderTest> clientA;
    std::optional<ClientUnderTest> clientB;

private:
    static void Carry(std::optional<ClientUnderTest>& to, std::mutex& lock, const char* packet) {
        std::lock_guard<std::mutex> guard(lock);
        (*to)->RecvPacket(-1, packet);
    }

    std::mutex toA;  // reader thread of B and host threads inside B's calls
    std::mutex toB;  // reader thread of A and host threads inside A's calls
};

struct Sent {
    uint16_t channel;
    uint32_t length;
};

// A's server writes messages of many sizes on several channels; they reach
// B's server, which sends each back; the copies reach A's server. A control
// code of A reaches both servers.
TEST(TwoClientsTest, TrafficFlowsBothWaysThroughTheHost) {
    test_support::TempFile recordA("a");
    test_support::TempFile recordB("b");
    TwoClients pair;
    ClientUnderTest& a = *pair.clientA;
    ClientUnderTest& b = *pair.clientB;
    b->StartServer(ServerCommandLine({"--record", recordB.Path(), "--echo"}).c_str(), false);
    a->StartServer(ServerCommandLine({"--record", recordA.Path()}).c_str(), false);
    ASSERT_TRUE(pair.observerB.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    ASSERT_TRUE(pair.observerA.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));

    const std::vector<Sent> plan = {{1, 16},    {2, 17},    {3, 1000},  {5, 1120},   {9, 1121},
                                    {17, 2500}, {31, 5000}, {1, 70000}, {2, 300000}, {3, 16}};
    std::string script;
    std::vector<std::vector<uint8_t>> messages;
    for (const Sent& sent : plan) {
        script += "send " + std::to_string(sent.channel) + " " + std::to_string(sent.length) + " 8\n";
        messages.push_back(test_support::SentMessage(sent.channel, sent.length, 8));
    }
    const std::vector<uint8_t> scriptMessage = test_support::Script(script);
    a.Send(scriptMessage);

    // What B relays back has been handed to A's RecvPacket once B's observer
    // has seen it.
    const size_t count = plan.size();
    ASSERT_TRUE(pair.observerB.WaitUntil([&](const ObservedState& s) { return s.messages.size() == count; }));
    a->SendControlCode(0x5A);
    ASSERT_TRUE(
        pair.observerA.WaitUntil([&](const ObservedState& s) { return s.messages.size() == count + 1; }));

    const ObservedState seenA = pair.observerA.Snapshot();
    const ObservedState seenB = pair.observerB.Snapshot();
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(seenA.messages[i].bytes, messages[i]) << "to the peer, message " << i;
        EXPECT_EQ(seenA.messages[i].channel, plan[i].channel);
        EXPECT_EQ(seenB.messages[i].bytes, messages[i]) << "back, message " << i;
    }
    const std::vector<uint8_t> control = seenA.messages[count].bytes;
    EXPECT_EQ(seenA.messages[count].channel, 0);
    ASSERT_GE(control.size(), 20u);
    EXPECT_EQ(wire::ReadU16(control.data() + PipeMessageHeader::TypeOffset), MsgControlCode);
    EXPECT_EQ(control[16], 0x5A);

    // Stopping closes each server's input once everything handed over before
    // has been written, so the records are complete.
    a->StopServer();
    b->StopServer();
    const test_support::RecordedRun runA = test_support::ParseRecord(recordA.Read());
    const test_support::RecordedRun runB = test_support::ParseRecord(recordB.Read());
    const auto& atA = runA.messages;
    const auto& atB = runB.messages;
    EXPECT_TRUE(runA.complete);
    EXPECT_TRUE(runB.complete);

    std::vector<std::vector<uint8_t>> expectedA = {scriptMessage};
    expectedA.insert(expectedA.end(), messages.begin(), messages.end());
    expectedA.push_back(control);
    std::vector<std::vector<uint8_t>> expectedB = messages;
    expectedB.push_back(control);
    EXPECT_EQ(atA.size(), expectedA.size());
    EXPECT_EQ(atB.size(), expectedB.size());
    EXPECT_TRUE(atA == expectedA) << "A's server did not get its messages back unchanged";
    EXPECT_TRUE(atB == expectedB) << "B's server did not get A's messages unchanged";
}

// Bytes of large buffers still mapped once they come down to `bound`, or
// after a long wait: the worker gives a run back only after the server has
// taken it, a moment after the peer's side is done.
uint64_t MappedBytesOnceAtMost(uint64_t bound) {
    uint64_t mapped = 0;
    test_support::HoldsBefore(test_support::LongWait, [&] {
        mapped = CountLargeBlocks().liveBytes;
        return mapped <= bound;
    });
    return mapped;
}

// A large message each way through two clients takes its buffers (read
// buffers, read-ahead copies, gzip streams, channel buffers, inflated
// messages, input runs) as mappings of their own, and once it is through
// none of them is left: the pair holds no more mapped bytes than after a
// small message.
TEST(TwoClientsTest, LargeMessageEachWayLeavesNoLargeBufferMappedOnceThrough) {
    const LargeBlockCounts beforeThePair = CountLargeBlocks();
    auto pair = std::make_unique<TwoClients>();
    ClientUnderTest& a = *pair->clientA;
    ClientUnderTest& b = *pair->clientB;
    b->StartServer(ServerCommandLine({"--echo"}).c_str(), false);
    a->StartServer(ServerCommandLine({}).c_str(), false);
    ASSERT_TRUE(pair->observerB.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    ASSERT_TRUE(pair->observerA.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));

    // A small message each way first: what stays mapped after it (the input
    // queues' spare runs) is what a client at rest holds. B's observer sees
    // the echo after A's RecvPacket has queued it, the last run made.
    a.Send(test_support::Script("send 2 1000 8\n"));
    ASSERT_TRUE(pair->observerB.WaitUntil([](const ObservedState& s) { return s.messages.size() == 1; }));
    const uint64_t atRest = CountLargeBlocks().liveBytes;
    const LargeBlockCounts before = CountLargeBlocks();

    constexpr uint32_t Large = 4u << 20;
    a.Send(test_support::Script("send 3 " + std::to_string(Large) + " 8\n"));
    ASSERT_TRUE(pair->observerB.WaitUntil([](const ObservedState& s) { return s.messages.size() == 2; }));
    EXPECT_EQ(pair->observerB.Snapshot().messages[1].bytes, test_support::SentMessage(3, Large, 8));
    // Both readers' buffers, both gzip streams, both inflated messages and
    // both input runs at least.
    EXPECT_GE(CountLargeBlocks().made - before.made, 8u);
    // Any buffer of the message left mapped is larger than the spare runs
    // that the large runs took over and gave back.
    EXPECT_LE(MappedBytesOnceAtMost(atRest), atRest);

    // With the last client gone, nothing is mapped, nor kept for reuse.
    pair.reset();
    EXPECT_EQ(CountLargeBlocks().liveBytes, beforeThePair.liveBytes);
    EXPECT_EQ(CountLargeBlocks().keptBytes, 0u);
}

}  // namespace
}  // namespace mirel_rdp
