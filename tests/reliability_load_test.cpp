// Several host threads drive one client at once (requests and control codes
// on two threads, peer packets on two more, each pair kept to one call at a
// time as the host must) while the server process is made to end and is
// relaunched again and again. What the server processes read must be whole
// messages, in order per sending thread, with nothing lost inside a run, and
// the last run must get everything.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "protocol/byte_order.h"
#include "protocol/pipe_message.h"
#include "protocol/request_builder.h"
#include "support/bounded_call.h"
#include "support/reliability_counts.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using Bytes = std::vector<uint8_t>;

constexpr int RequestThreads = 2;
constexpr int PacketThreads = 2;
constexpr uint16_t TaggedTypeBase = 0x6000;
// Messages each thread sends while one server process is up.
constexpr uint32_t SendsPerRun = 20;

// Message `seq` of packet thread `source`: channels of its own (the two
// threads never share a channel), sizes from one packet to many, compressed
// or not.
Bytes TaggedMessage(int source, uint32_t seq) {
    static const int32_t sizes[] = {20, 200, 1120, 1121, 3000, 9000, 40};
    const int32_t size = sizes[seq % std::size(sizes)];
    const uint16_t channel = static_cast<uint16_t>(1 + (source - RequestThreads) + 2 * (seq % 15));
    Bytes body(static_cast<size_t>(size - 16));
    wire::WriteU32(body.data(), seq);
    for (size_t i = 4; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>((seq * 31 + i * 7 + static_cast<uint32_t>(source)) & 0xFF);
    }
    return test_support::PipeMessage(channel, static_cast<uint16_t>(TaggedTypeBase + source), body);
}

// What one request thread sent: for each request id, its index in the
// thread's sequence and the message the server must read.
struct RequestLog {
    std::map<int32_t, uint32_t> seqOfId;
    std::map<int32_t, Bytes> messageOfId;
    std::vector<Bytes> controlMessages;
};

class LoadTest : public ::testing::Test {
protected:
    // Sources 0 and 1 are the request threads, 2 and 3 the packet threads.
    static constexpr int Sources = RequestThreads + PacketThreads;

    void RequestThread(int source) {
        RequestLog& log = requestLogs[static_cast<size_t>(source)];
        for (uint32_t seq = 0; !stop; ++seq) {
            const std::string first = "disk-" + std::to_string(source) + "-" + std::to_string(seq);
            const std::string second = "path " + std::to_string(seq);
            std::lock_guard<std::mutex> guard(requestLock);
            const int32_t id = client.Core().nextRequestId;
            Bytes message;
            switch ((seq + static_cast<uint32_t>(source)) % 6) {
                case 0:
                    client->CreateDisk(first.c_str(), second.c_str());
                    message = BuildCreateDisk(id, first.c_str(), second.c_str());
                    break;
                case 1:
                    client->DestoryDisk(first.c_str());
                    message = BuildDestoryDisk(id, first.c_str());
                    break;
                case 2:
                    client->DestoryDisks(first.c_str());
                    message = BuildDestoryDisks(id);
                    break;
                case 3:
                    client->SendControlCode(static_cast<uint8_t>(seq));
                    message = BuildControlCode(id, static_cast<uint8_t>(seq));
                    log.controlMessages.push_back(message);
                    break;
                case 4:
                    client->AddSharedDirectory(first.c_str(), seq % 2 ? nullptr : second.c_str());
                    message = BuildAddSharedDirectory(id, first.c_str(), seq % 2 ? nullptr : second.c_str());
                    break;
                default:
                    client->RemoveSharedDirectory(first.c_str(), second.c_str());
                    message = BuildRemoveSharedDirectory(id, first.c_str());
                    break;
            }
            log.seqOfId[id] = seq;
            log.messageOfId[id] = std::move(message);
            sent[source] = seq + 1;
            Breathe();
        }
    }

    void PacketThread(int source) {
        for (uint32_t seq = 0; !stop; ++seq) {
            const Bytes message = TaggedMessage(source, seq);
            const std::vector<Bytes> packets =
                test_support::PacketsOfMessage(message, message.size() > 1120 && seq % 2 == 0);
            {
                // One RecvPacket at a time, packets of the two threads
                // interleaving between calls.
                for (const Bytes& packet : packets) {
                    std::lock_guard<std::mutex> guard(packetLock);
                    client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
                }
            }
            sent[source] = seq + 1;
            Breathe();
        }
    }

    // Paces the senders below what the slowest server (a Windows one under
    // Wine, which flushes its record after every message) reads, so that the
    // queue, and with it each run, stays short.
    static void Breathe() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    // Waits until every thread has sent `count` more messages.
    bool WaitForSends(uint32_t count) {
        uint32_t from[Sources];
        for (int source = 0; source < Sources; ++source) {
            from[source] = sent[source];
        }
        const auto deadline = std::chrono::steady_clock::now() + test_support::LongWait;
        for (;;) {
            bool all = true;
            for (int source = 0; source < Sources; ++source) {
                all = all && sent[source] >= from[source] + count;
            }
            if (all) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The source and sequence number of a message that a server read, or
    // false for one that nobody sent.
    bool Identify(const Bytes& message, int& source, uint32_t& seq) const {
        if (message.size() < 16) {
            return false;
        }
        const uint16_t channel = wire::ReadU16(message.data() + PipeMessageHeader::ChannelOffset);
        const uint16_t type = wire::ReadU16(message.data() + PipeMessageHeader::TypeOffset);
        if (channel == 0) {
            const int32_t id = wire::ReadI32(message.data() + PipeMessageHeader::IdOffset);
            for (int s = 0; s < RequestThreads; ++s) {
                const RequestLog& log = requestLogs[static_cast<size_t>(s)];
                const auto found = log.messageOfId.find(id);
                if (found != log.messageOfId.end() && found->second == message) {
                    source = s;
                    seq = log.seqOfId.at(id);
                    return true;
                }
            }
            return false;
        }
        if (type < TaggedTypeBase + RequestThreads || type >= TaggedTypeBase + Sources ||
            message.size() < 20) {
            return false;
        }
        source = type - TaggedTypeBase;
        seq = wire::ReadU32(message.data() + 16);
        return message == TaggedMessage(source, seq);
    }

    test_support::ReadingObserver observer;
    ClientUnderTest client{&observer};
    std::mutex requestLock;  // the two request threads
    std::mutex packetLock;   // the two packet threads
    std::atomic<bool> stop{false};
    // Written by each sending thread, read by the test thread.
    std::atomic<uint32_t> sent[Sources] = {};
    // Each written by its request thread only, read after the joins.
    RequestLog requestLogs[RequestThreads];
};

TEST_F(LoadTest, MessagesOfConcurrentThreadsArriveWholeAndInOrderAcrossRelaunches) {
    const int relaunches = test_support::PlannedCount({30, 12, 6, 3, 600});
    test_support::TempFolder records("load");
    client->StartServer(test_support::ServerCommandLine({"--record-each", records.RecordPrefix()}).c_str(),
                        false);
    if (!test_support::WaitForStarts(observer, 1)) {
        test_support::AbandonTest("no first launch");
    }
    std::vector<std::thread> threads;
    for (int source = 0; source < RequestThreads; ++source) {
        threads.emplace_back([this, source] { RequestThread(source); });
    }
    for (int source = RequestThreads; source < Sources; ++source) {
        threads.emplace_back([this, source] { PacketThread(source); });
    }

    // Each run is ended by its own server: the script is read among the
    // traffic, and what was written behind it dies with that server.
    const Bytes exitScript = test_support::Script("exit 0");
    bool sentEnough = true;
    for (int run = 1; run <= relaunches + 1 && sentEnough; ++run) {
        if (!test_support::WaitForStarts(observer, run)) {
            test_support::AbandonTest("run " + std::to_string(run) + " was not launched");
        }
        sentEnough = WaitForSends(SendsPerRun);
        if (run <= relaunches) {
            client.Send(exitScript);
        }
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(sentEnough) << "the senders stalled";
    test_support::FinishesWithin(std::chrono::seconds(120), "StopServer after the load",
                                 [&] { client->StopServer(); });

    const std::vector<Bytes> files = records.RecordedRuns();
    const ObservedState state = observer.Snapshot();
    ASSERT_EQ(files.size(), static_cast<size_t>(relaunches + 1));
    EXPECT_EQ(state.starts, relaunches + 1);
    EXPECT_EQ(state.stops, relaunches + 1);

    bool seenBefore[Sources] = {};
    uint32_t lastSeq[Sources] = {};
    size_t arrived = 0;
    for (size_t run = 0; run < files.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const test_support::RecordedRun record = test_support::ParseRecord(files[run]);
        EXPECT_EQ(record.strayBytes, 0u) << "a message was cut or mixed with another";
        const bool last = run + 1 == files.size();
        EXPECT_EQ(record.complete, last);
        bool seenInRun[Sources] = {};
        for (const Bytes& message : record.messages) {
            if (message == exitScript) {
                continue;
            }
            int source = 0;
            uint32_t seq = 0;
            if (!Identify(message, source, seq)) {
                ADD_FAILURE() << "a message that nobody sent, " << message.size() << " bytes";
                continue;
            }
            ++arrived;
            if (seenInRun[source]) {
                EXPECT_EQ(seq, lastSeq[source] + 1) << "source " << source << " lost a message inside a run";
            } else if (seenBefore[source]) {
                EXPECT_GT(seq, lastSeq[source]) << "source " << source << " out of order across runs";
            }
            seenInRun[source] = seenBefore[source] = true;
            lastSeq[source] = seq;
        }
    }
    for (int source = 0; source < Sources; ++source) {
        EXPECT_TRUE(seenBefore[source]);
        EXPECT_EQ(lastSeq[source] + 1, sent[source]) << "source " << source << " lost its last messages";
    }

    // The control codes also went to the peer, whole and in the order of
    // their ids (the request threads take turns under one lock).
    std::map<int32_t, Bytes> controlById;
    for (const RequestLog& log : requestLogs) {
        for (const Bytes& message : log.controlMessages) {
            controlById[wire::ReadI32(message.data() + PipeMessageHeader::IdOffset)] = message;
        }
    }
    std::vector<Bytes> expectedControl;
    for (auto& [id, message] : controlById) {
        expectedControl.push_back(message);
    }
    std::vector<Bytes> peerControl;
    for (const auto& message : state.messages) {
        if (message.channel == 0) {
            peerControl.push_back(message.bytes);
        }
    }
    EXPECT_TRUE(peerControl == expectedControl) << peerControl.size() << " of " << expectedControl.size();
    std::printf("load (%s): %d relaunches, %zu messages read by the servers\n", test_support::RunKindName(),
                relaunches, arrived);
    RecordProperty("relaunches", relaunches);
    RecordProperty("messages_read", static_cast<int>(arrived));
}

}  // namespace
}  // namespace mirel_rdp
