// Hundreds of starts and stops, and many clients made and released on
// several threads at once, some with traffic in flight: afterwards no thread,
// descriptor or child process of the clients is left, and nothing leaks
// (LeakSanitizer in the sanitizer build, Valgrind in the last test here).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/mirel_rdp_client.h"
#include "support/bounded_call.h"
#include "support/process_census.h"
#include "support/reliability_counts.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ObservedState;
using test_support::ReadingObserver;
using test_support::Script;
using test_support::ServerCommandLine;
using Bytes = std::vector<uint8_t>;

constexpr std::chrono::seconds CallLimit{60};

void StartAndWait(IMRDPClient& client, ReadingObserver& observer, const std::string& commandLine,
                  int starts) {
    client.StartServer(commandLine.c_str(), false);
    if (!test_support::WaitForStarts(observer, starts)) {
        test_support::AbandonTest("no launch");
    }
}

void Stop(IMRDPClient& client) {
    test_support::FinishesWithin(CallLimit, "StopServer", [&] { client.StopServer(); });
}

void Release(IMRDPClient* client) {
    test_support::FinishesWithin(CallLimit, "Release", [&] { client->Release(); });
}

std::vector<Bytes> Traffic(uint32_t cycle) {
    std::vector<Bytes> messages;
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t length = 16 + (cycle * 13 + i * 389) % 5000;
        messages.push_back(test_support::SentMessage(static_cast<uint16_t>(1 + (cycle + i) % 31), length, 4));
    }
    return messages;
}

void Send(IMRDPClient& client, const std::vector<Bytes>& messages) {
    MirelRdpClient& core = static_cast<MirelRdpClient&>(client);
    for (const Bytes& message : messages) {
        core.SendToServer(message.data(), static_cast<int32_t>(message.size()));
    }
}

// The record of a stopped server: exactly these messages, then its end of
// input.
void ExpectRecorded(const test_support::TempFile& record, const std::vector<Bytes>& messages) {
    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    EXPECT_TRUE(run.messages == messages) << "traffic in flight was lost";
    EXPECT_TRUE(run.complete);
}

class LifecycleTest : public ::testing::Test {
protected:
    // One whole cycle first, so that what the process makes once and keeps
    // (the test support's and the runtime's own objects) is in the baseline.
    void SetUp() override {
        ReadingObserver observer;
        IMRDPClient* client = IMRDPClient::createNew(&observer);
        StartAndWait(*client, observer, ServerCommandLine(), 1);
        Send(*client, Traffic(0));
        Stop(*client);
        Release(client);
        baseline = test_support::TakeCensus();
        ASSERT_TRUE(baseline.children.has_value()) << "this platform cannot list child processes";
    }

    // Threads and children may take a moment to vanish after their joins
    // and waits have returned; descriptors must be back at once.
    void ExpectNothingLeft() {
        const test_support::ProcessCensus now = test_support::SettledCensus(baseline);
        if (now.descriptors) {
            EXPECT_EQ(*now.descriptors, *baseline.descriptors) << "descriptors left open";
        }
        if (now.threads) {
            EXPECT_EQ(*now.threads, *baseline.threads) << "threads left running";
        }
        ASSERT_TRUE(now.children.has_value());
        EXPECT_EQ(now.children->size(), baseline.children->size()) << "server processes left behind";
        if (!now.descriptors || !now.threads) {
            std::printf(
                "descriptor and thread counts are not available here (%s); checked that every cycle "
                "ended and that no server process is left\n",
                test_support::RunKindName());
        }
    }

    test_support::ProcessCensus baseline;
};

// One client through many cycles of five kinds: stop once served, stop at
// once (racing the launch), stop with traffic in flight, stop after the
// server ended by itself and during the pause, and release while started.
TEST_F(LifecycleTest, StartStopCyclesLeaveNoThreadDescriptorOrChildBehind) {
    const int cycles = test_support::PlannedCount({300, 120, 30, 40, 3000});
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    int starts = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        switch (cycle % 4) {
            case 0:
                StartAndWait(*client, observer, ServerCommandLine(), ++starts);
                Stop(*client);
                break;
            case 1:
                client->StartServer(ServerCommandLine().c_str(), false);
                Stop(*client);
                starts = observer.Snapshot().starts;
                break;
            case 2: {
                test_support::TempFile record("record");
                StartAndWait(*client, observer, ServerCommandLine({"--record", record.Path()}), ++starts);
                const std::vector<Bytes> messages = Traffic(static_cast<uint32_t>(cycle));
                Send(*client, messages);
                Stop(*client);
                ExpectRecorded(record, messages);
                break;
            }
            default:
                StartAndWait(*client, observer, ServerCommandLine(), ++starts);
                Send(*client, {Script("exit 0")});
                if (!test_support::WaitForStops(observer, starts)) {
                    test_support::AbandonTest("the server that exited was not torn down");
                }
                Stop(*client);
                break;
        }
        const ObservedState state = observer.Snapshot();
        ASSERT_EQ(state.stops, state.starts) << "a run without its onStop";
        ASSERT_EQ(state.CountLog("[MirelRdpClientWindow] leave run\n"), static_cast<size_t>(cycle + 1));
    }
    // And once more, released while started.
    StartAndWait(*client, observer, ServerCommandLine(), ++starts);
    Send(*client, Traffic(1));
    Release(client);
    EXPECT_EQ(observer.Snapshot().stops, starts);
    ExpectNothingLeft();
    std::printf("lifecycle (%s): %d start/stop cycles, %d launches\n", test_support::RunKindName(), cycles,
                starts);
    RecordProperty("cycles", cycles);
}

// Several threads make and release clients at once, so that clients overlap
// (and the log sink moves between them): released at once, started and
// stopped at once, released while started with traffic in flight, stopped
// with traffic in flight, and without an observer.
TEST_F(LifecycleTest, ClientsMadeAndReleasedOnSeveralThreadsLeaveNothingBehind) {
    constexpr int threads = 4;
    const int perThread = test_support::PlannedCount({50, 20, 6, 8, 500});
    std::vector<std::thread> workers;
    std::vector<int> lost(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, perThread, &lost] {
            for (int i = 0; i < perThread; ++i) {
                ReadingObserver observer;
                const int kind = (i + t) % 5;
                IMRDPClient* client = IMRDPClient::createNew(kind == 4 ? nullptr : &observer);
                switch (kind) {
                    case 0:
                        break;
                    case 1:
                        client->StartServer(ServerCommandLine().c_str(), false);
                        Stop(*client);
                        break;
                    case 2:
                        StartAndWait(*client, observer, ServerCommandLine(), 1);
                        Send(*client, Traffic(static_cast<uint32_t>(i)));
                        break;
                    case 3: {
                        test_support::TempFile record("record");
                        StartAndWait(*client, observer, ServerCommandLine({"--record", record.Path()}), 1);
                        const std::vector<Bytes> messages = Traffic(static_cast<uint32_t>(i));
                        Send(*client, messages);
                        Stop(*client);
                        const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
                        if (run.messages != messages || !run.complete) {
                            ++lost[static_cast<size_t>(t)];
                        }
                        break;
                    }
                    default:
                        client->StartServer(ServerCommandLine().c_str(), false);
                        Send(*client, Traffic(static_cast<uint32_t>(i)));
                        Stop(*client);
                        break;
                }
                Release(client);
                const ObservedState state = observer.Snapshot();
                if (kind != 4 && state.stops != state.starts) {
                    ++lost[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(lost, std::vector<int>(threads, 0)) << "runs without onStop, or traffic lost";
    ExpectNothingLeft();
    std::printf("lifecycle (%s): %d clients on %d threads\n", test_support::RunKindName(),
                threads * perThread, threads);
    RecordProperty("clients", threads * perThread);
}

// Stops and restarts while two host threads keep sending, one making
// requests, one feeding peer packets: posts race the stop that refuses them
// and the start that accepts them again, and what is still queued when a
// worker ends waits for the next one or goes with the client.
TEST_F(LifecycleTest, StopsAndStartsWhileOtherThreadsKeepSending) {
    const int cycles = test_support::PlannedCount({100, 40, 12, 10, 1000});
    ReadingObserver observer;
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        for (uint32_t i = 0; !stop; ++i) {
            const std::string name = "disk-" + std::to_string(i);
            client->CreateDisk(name.c_str(), "x");
            client->SendControlCode(static_cast<uint8_t>(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread packets([&] {
        for (uint32_t i = 0; !stop; ++i) {
            const Bytes message =
                test_support::SentMessage(static_cast<uint16_t>(1 + i % 31), 16 + i % 3000, 6);
            for (const Bytes& packet : test_support::PacketsOfMessage(message, i % 2 == 0)) {
                client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle % 2 == 0) {
            StartAndWait(*client, observer, ServerCommandLine(), observer.Snapshot().starts + 1);
        } else {
            client->StartServer(ServerCommandLine().c_str(), false);
        }
        Stop(*client);
        const ObservedState state = observer.Snapshot();
        ASSERT_EQ(state.stops, state.starts) << "cycle " << cycle;
    }
    stop = true;
    requests.join();
    packets.join();
    Release(client);
    ExpectNothingLeft();
}

std::string OwnExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::path(folders.substr(start, end - start)) / program,
                                    ignored)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The two tests above once more, with small counts, under Valgrind's
// memcheck: any invalid access, use of uninitialised memory or leak fails.
TEST(LifecycleUnderValgrindTest, ReportsNoErrorAndNoLeak) {
    if (test_support::UnderValgrind()) {
        GTEST_SKIP() << "already under Valgrind";
    }
    if (test_support::RunsWindowsPrograms()) {
        GTEST_SKIP() << "Valgrind runs Linux programs only";
    }
    if (test_support::BuiltWithSanitizer()) {
        GTEST_SKIP() << "a sanitizer build cannot run under Valgrind";
    }
    const std::string self = OwnExecutable();
    if (self.empty()) {
        GTEST_SKIP() << "no /proc/self/exe: not Linux";
    }
    if (!OnPath("valgrind")) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    test_support::TempFile output("valgrind");
    const std::string command =
        "MIREL_RDP_UNDER_VALGRIND=1 valgrind --error-exitcode=1 --leak-check=full "
        "--errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,"
        "indirect,possible --quiet " +
        test_support::QuoteArgument(self) + " --gtest_filter=LifecycleTest.* > " +
        test_support::QuoteArgument(output.Path()) + " 2>&1";
    const int status = std::system(command.c_str());
    const Bytes log = output.Read();
    const std::string text(log.begin(), log.end());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("[  FAILED  ]"), std::string::npos) << text;
    // The tests ran, and knew that they ran under Valgrind.
    EXPECT_NE(text.find("lifecycle (valgrind"), std::string::npos) << text;
}

}  // namespace
}  // namespace mirel_rdp
