// The sample server program is full duplex: while nobody reads its output it
// goes on reading its input, the replies wait in the server, and once its
// output is read again every one of them is there, in order. A server that
// stopped reading instead would close the cycle of two clients that each
// wait inside the other's RecvPacket.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "protocol/byte_order.h"
#include "protocol/request_builder.h"
#include "sample_share_types.h"
#include "support/bounded_call.h"
#include "support/server_fixture.h"
#include "support/server_pipe_reads.h"
#include "support/server_pipe_writes.h"
#include "support/test_paths.h"

namespace mirel_rdp {
namespace {

using platform::ProcessHandleSet;

constexpr uint16_t PeerRequest = 8;
// Far more than the pipes hold, and more than the share sender queues
// before it waits.
constexpr size_t ShareBytes = 16 * 1024 * 1024;

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A ping of the remote server program with a body of its own; the reply
// brings the body back.
std::vector<uint8_t> Ping(int32_t id) {
    std::vector<uint8_t> body(4096, static_cast<uint8_t>(id));
    std::vector<uint8_t> message = test_support::PipeMessage(0, PeerRequest, body);
    wire::WriteI32(message.data() + 12, id);
    return message;
}

// Answered with a log text and a reply with result 1: the folder is missing.
std::vector<uint8_t> DiskOnMissingFolder(int32_t id) {
    return BuildCreateDisk(id, "D", "no-such-folder-for-the-duplex-test");
}

struct DuplexCase {
    const char* name;
    std::vector<uint8_t> (*request)(int32_t id);
    uint16_t replyType;
    int count;  // of requests: their replies fill the pipes many times over
    // A share far larger than what the server queues is on its way first.
    bool shareFirst;
};

void PrintTo(const DuplexCase& duplex, std::ostream* out) {
    *out << duplex.name;
}

class SampleServerDuplexTest : public ::testing::TestWithParam<DuplexCase> {
protected:
    // Whatever the test found: a server stuck on its output sees its writes
    // fail and ends, which ends the writer's writes too; then its input
    // ends, which the release of the handles waits for.
    void TearDown() override {
        if (server) {
            server->CloseReadPipe();
            if (writer.joinable()) {
                writer.join();
            }
            server->CloseWritePipe();
        }
    }

    std::optional<std::vector<uint8_t>> ReadMessage() { return test_support::ReadMessage(*server); }

    test_support::TempFile scratch{"sample-duplex"};
    std::shared_ptr<ProcessHandleSet> server;
    // Writes the whole input while the test thread reads nothing.
    std::thread writer;
};

TEST_P(SampleServerDuplexTest, KeepsReadingItsInputWhileNobodyReadsItsOutput) {
    const DuplexCase& duplex = GetParam();
    const std::filesystem::path root(scratch.Path());
    const std::filesystem::path share = root / "share";
    std::filesystem::create_directories(share);
    std::ofstream(share / "big.bin", std::ios::binary) << std::string(ShareBytes, 'b');

    server =
        ExcuteEx(test_support::CommandLineOf(test_support::TestProgramPath("mrdp-sample-server"),
                                                       {"--inbox", Utf8(root / "inbox")})
                               .c_str(),
                           false);
    ASSERT_TRUE(server);

    std::vector<uint8_t> input;
    if (duplex.shareFirst) {
        input = BuildAddSharedDirectory(1000000, "big", Utf8(share).c_str());
    }
    std::vector<std::vector<uint8_t>> requests;
    for (int32_t id = 1; id <= duplex.count; ++id) {
        requests.push_back(duplex.request(id));
        input.insert(input.end(), requests.back().begin(), requests.back().end());
    }

    // Nothing of the output is read until the whole input is in.
    std::promise<bool> wrote;
    std::future<bool> written = wrote.get_future();
    writer = std::thread([&] { wrote.set_value(test_support::WriteAll(*server, input)); });
    const bool inputTaken = written.wait_for(test_support::LongWait) == std::future_status::ready;
    EXPECT_TRUE(inputTaken) << "the server stopped reading its input while its output was full";

    int replies = 0;
    size_t shareData = 0;
    bool shareEnded = false;
    test_support::FinishesWithin(std::chrono::seconds(180), "reading the server's output", [&] {
        while (replies < duplex.count || (duplex.shareFirst && !shareEnded)) {
            const std::optional<std::vector<uint8_t>> message = ReadMessage();
            ASSERT_TRUE(message) << "the output ended after " << replies << " replies";
            const uint16_t channel = wire::ReadU16(message->data() + 8);
            const uint16_t type = wire::ReadU16(message->data() + 10);
            if (channel == sample_share::Channel) {
                shareData += type == sample_share::FileData ? message->size() - 16 : 0;
                shareEnded = shareEnded || type == sample_share::ShareEnd;
            } else if (channel == 0 && type == duplex.replyType) {
                ++replies;
                ASSERT_EQ(wire::ReadI32(message->data() + 12), replies)
                    << "replies in the order of the requests";
                if (duplex.replyType == (0x8000 | PeerRequest)) {
                    const std::vector<uint8_t>& request = requests[static_cast<size_t>(replies - 1)];
                    EXPECT_TRUE(std::equal(message->begin() + 16, message->end(), request.begin() + 16,
                                           request.end()))
                        << "ping " << replies << " came back with another body";
                }
            }
        }
    });
    ASSERT_EQ(replies, duplex.count);
    test_support::FinishesWithin(std::chrono::seconds(60), "the end of the server", [&] {
        writer.join();
        EXPECT_TRUE(written.get()) << "a write to the server's input failed";
        // Its input ends: it writes what is left and ends.
        server->CloseWritePipe();
        while (ReadMessage()) {
        }
    });
    if (duplex.shareFirst) {
        EXPECT_EQ(shareData, ShareBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SampleServerDuplexTest,
    ::testing::Values(DuplexCase{"PeerPings", Ping, 0x8000 | PeerRequest, 2048, false},
                      DuplexCase{"DiskRequests", DiskOnMissingFolder, 0x8001, 8000, false},
                      DuplexCase{"PeerPingsWhileAShareWaitsForRoom", Ping, 0x8000 | PeerRequest, 2048, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp
