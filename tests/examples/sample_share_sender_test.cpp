// The sharing side of the sample server program: what it sends for a folder
// that holds links and FIFOs, whether they are there when the folder is
// listed or put in a file's place while the share is on its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "sample_share_types.h"
#include "special_files.h"
#include "support/server_fixture.h"
#include "support/test_paths.h"

namespace mirel_rdp {
namespace {

using test_support::ObservedState;

using sample_share::FileBegin;
using sample_share::FileData;

const std::string Secret = "secret-bytes-from-outside-the-share";
// Larger than any pipe between the server and the client together with
// what the server queues before its share sender waits (4 MiB), so that the
// server is still sending it while the test holds the client's reader.
constexpr size_t BigSize = 8 * 1024 * 1024;

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The text of a FileBegin body: a 32-bit count and the bytes.
std::string FileBeginName(const std::vector<uint8_t>& message) {
    if (message.size() < 20) {
        return {};
    }
    const uint32_t size = wire::ReadU32(message.data() + 16);
    return message.size() - 20 < size ? std::string()
                                      : std::string(message.begin() + 20, message.begin() + 20 + size);
}

uint16_t TypeOf(const std::vector<uint8_t>& message) {
    return wire::ReadU16(message.data() + 10);
}

enum class Entry { LinkToFile, LinkToFolder, Fifo };
enum class When { BeforeListing, WhileSending };

struct SpecialCase {
    const char* name;
    Entry entry;
    When when;
};

void PrintTo(const SpecialCase& special, std::ostream* out) {
    *out << special.name;
}

class ShareSenderTest : public ::testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(outside / "folder");
        std::filesystem::create_directories(share);
        std::ofstream(outside / "secret.txt", std::ios::binary) << Secret;
        std::ofstream(outside / "folder" / "secret.txt", std::ios::binary) << Secret;
        std::ofstream(share / "a-big.bin", std::ios::binary) << std::string(BigSize, 'a');
        // Whether this platform can make the entry at all.
        const std::string why = Plant(root / "probe");
        if (!why.empty()) {
            GTEST_SKIP() << "cannot make the entry here: " << why;
        }
        client->StartServer(test_support::CommandLineOf(test_support::TestProgramPath("mrdp-sample-server"),
                                                   {"--inbox", Utf8(root / "inbox")})
                                .c_str(),
                            false);
        ASSERT_TRUE(observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; }));
    }

    // The special entry of this case at `at`.
    std::string Plant(const std::filesystem::path& at) {
        switch (GetParam().entry) {
            case Entry::LinkToFile:
                return test_support::MakeFileLink(Utf8(outside / "secret.txt"), Utf8(at));
            case Entry::LinkToFolder:
                return test_support::MakeFolderLink(Utf8(outside / "folder"), Utf8(at));
            case Entry::Fifo:
                return test_support::MakeFifo(Utf8(at));
        }
        return "no such entry";
    }

    bool WaitForLog(const std::string& text) {
        return observer.WaitUntil([&](const ObservedState& s) {
            return std::any_of(s.logs.begin(), s.logs.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }

    test_support::TempFile scratch{"sample-sender"};
    std::filesystem::path root = std::filesystem::path(scratch.Path());
    std::filesystem::path outside = root / "outside";
    std::filesystem::path share = root / "share";
    std::filesystem::path special = share / "z-special";
    // Set by the client's reader thread in the carry hook; the hook may run
    // until the client is released, so this lives as long as the client.
    std::atomic<bool> planted{false};
    test_support::RecordingHostObserver observer;
    test_support::ClientUnderTest client{&observer};
};

TEST_P(ShareSenderTest, SpecialEntryIsSkippedAndTheRestOfTheShareArrives) {
    if (GetParam().when == When::BeforeListing) {
        ASSERT_EQ(Plant(special), "");
    } else {
        std::ofstream(special, std::ios::binary) << "plain at listing time";
        // Put in the file's place once the big file, listed before it, is on
        // its way: the server cannot get past that file while the client's
        // reader is held here.
        observer.carry = [&](int, const char* packet, int length) {
            const std::vector<uint8_t> message(packet + 16, packet + length);
            if (!planted && message.size() >= 16 && TypeOf(message) == FileBegin &&
                FileBeginName(message) == "a-big.bin") {
                planted = true;
                std::filesystem::remove(special);
                EXPECT_EQ(Plant(special), "");
            }
        };
    }
    client->AddSharedDirectory("out", Utf8(share).c_str());
    const bool finished = WaitForLog("[sample_server] shared out: 1 of ");
    if (!finished && GetParam().entry == Entry::Fifo) {
        test_support::ReleaseFifoReaders(Utf8(special));  // lets a stuck server end with the test
    }
    ASSERT_TRUE(finished) << "the share never finished";
    EXPECT_TRUE(WaitForLog("share out: skipped z-special: "));

    std::vector<std::string> names;
    size_t bigBytes = 0;
    for (const test_support::ReceivedMessage& m : observer.Snapshot().messages) {
        EXPECT_EQ(std::search(m.bytes.begin(), m.bytes.end(), Secret.begin(), Secret.end()), m.bytes.end())
            << "the secret left the machine";
        if (m.channel == sample_share::Channel && TypeOf(m.bytes) == FileBegin) {
            names.push_back(FileBeginName(m.bytes));
        } else if (m.channel == sample_share::Channel && TypeOf(m.bytes) == FileData &&
                   names.back() == "a-big.bin") {
            bigBytes += m.bytes.size() - 16;
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"a-big.bin"});
    EXPECT_EQ(bigBytes, BigSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareSenderTest,
    ::testing::Values(SpecialCase{"LinkToAFileOutside", Entry::LinkToFile, When::BeforeListing},
                      SpecialCase{"LinkToAFolderOutside", Entry::LinkToFolder, When::BeforeListing},
                      SpecialCase{"Fifo", Entry::Fifo, When::BeforeListing},
                      SpecialCase{"FileBecomesALinkToAFileOutside", Entry::LinkToFile, When::WhileSending},
                      SpecialCase{"FileBecomesALinkToAFolderOutside", Entry::LinkToFolder,
                                  When::WhileSending},
                      SpecialCase{"FileBecomesAFifo", Entry::Fifo, When::WhileSending}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp
