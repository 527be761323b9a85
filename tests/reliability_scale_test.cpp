// One host process with many clients started at once, each with its own
// server process and traffic, all stopped and released cleanly. Prints and
// records the threads and memory that each client costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using test_support::RecordingHostObserver;
using Bytes = std::vector<uint8_t>;

constexpr int MessagesPerClient = 8;
// Also the stride by which the clients are shared out among the stopping threads.
constexpr int StoppingThreads = 8;

// Depends on nothing but the client's number, so the test calls it once to send and again to know
// what must come back. The factor 97 shares no divisor with 4000, so the same message of two
// clients has different lengths as long as their numbers are less than 4000 apart: an echo that
// reaches the wrong client cannot pass for its own.
std::vector<Bytes> TrafficOf(int client) {
    std::vector<Bytes> messages;
    for (int i = 0; i < MessagesPerClient; ++i) {
        // Lengths run from 16 to 4015 and channels from 1 to 31. For client 2, message 3: (194 +
        // 1833) % 4000 + 16 = 2043 bytes, on channel 1 + 5 % 31 = 6.
        const uint32_t length = 16 + static_cast<uint32_t>((client * 97 + i * 611) % 4000);
        messages.push_back(
            test_support::SentMessage(static_cast<uint16_t>(1 + (client + i) % 31), length, 5));
    }
    return messages;
}

// The total is signed because a count can also fall below the baseline. One decimal keeps
// fractions visible: 1300 over 200 clients gives "6.5".
std::string PerClient(long long total, int clients) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(total) / clients);
    return text;
}

TEST(ScaleTest, ManyClientsStartedAtOnceServeTheirOwnServersAndStopCleanly) {
    const int count = test_support::PlannedCount({200, 100, 40, 20, 200});
    test_support::RaiseDescriptorLimit(static_cast<size_t>(count) * 16 + 256);
    {
        // What the process makes once, before the baseline.
        RecordingHostObserver observer;
        IMRDPClient* client = IMRDPClient::createNew(&observer);
        client->StartServer(test_support::ServerCommandLine().c_str(), false);
        ASSERT_TRUE(test_support::WaitForStarts(observer, 1));
        const Bytes message = test_support::SentMessage(1, 40, 5);
        // One message goes out too, so that what a first send sets up is not charged to the
        // clients measured later.
        static_cast<MirelRdpClient*>(client)->SendToServer(message.data(),
                                                           static_cast<int32_t>(message.size()));
        client->StopServer();
        client->Release();
    }
    const test_support::ProcessCensus baseline = test_support::TakeCensus();

    std::vector<std::unique_ptr<RecordingHostObserver>> observers;
    std::vector<IMRDPClient*> clients;
    const std::string commandLine = test_support::ServerCommandLine({"--echo"});
    // Each observer is allocated on its own, so the pointer its client is given stays valid while
    // the vector grows.
    for (int i = 0; i < count; ++i) {
        observers.push_back(std::make_unique<RecordingHostObserver>());
        clients.push_back(IMRDPClient::createNew(observers.back().get()));
    }
    // Launches are all requested before the first wait, so that they overlap.
    for (IMRDPClient* client : clients) {
        client->StartServer(commandLine.c_str(), false);
    }
    for (int i = 0; i < count; ++i) {
        if (!test_support::WaitForStarts(*observers[static_cast<size_t>(i)], 1)) {
            test_support::AbandonTest("client " + std::to_string(i) + " did not launch its server");
        }
    }
    // Taken before any traffic: the cost of a client that has only started.
    const test_support::ProcessCensus started = test_support::TakeCensus();

    for (int i = 0; i < count; ++i) {
        MirelRdpClient& core = *static_cast<MirelRdpClient*>(clients[static_cast<size_t>(i)]);
        // Every client's messages are sent before any echo is awaited, so the connections are busy
        // at the same time.
        for (const Bytes& message : TrafficOf(i)) {
            core.SendToServer(message.data(), static_cast<int32_t>(message.size()));
        }
    }
    for (int i = 0; i < count; ++i) {
        RecordingHostObserver& observer = *observers[static_cast<size_t>(i)];
        if (!observer.WaitUntil(
                [](const ObservedState& s) { return s.messages.size() >= MessagesPerClient; })) {
            test_support::AbandonTest("client " + std::to_string(i) + " did not get its echoes");
        }
        std::vector<Bytes> echoed;
        for (const auto& message : observer.Snapshot().messages) {
            echoed.push_back(message.bytes);
        }
        // Compares count, bytes and order, across channels as well. A surplus message that has
        // already arrived fails here too, since the wait above accepts more than eight.
        EXPECT_TRUE(echoed == TrafficOf(i)) << "client " << i << " got another client's traffic or lost some";
    }
    const test_support::ProcessCensus served = test_support::TakeCensus();

    // Stopped from several threads at once, each client by one of them.
    std::vector<std::thread> stoppers;
    for (int t = 0; t < StoppingThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest
        // may be references, as the threads are joined before any of it goes away.
        stoppers.emplace_back([&, t] {
            // With 200 clients, thread 3 stops clients 3, 11, 19 and so on up to 195, so no client
            // is stopped twice.
            for (size_t i = static_cast<size_t>(t); i < clients.size(); i += StoppingThreads) {
                test_support::FinishesWithin(std::chrono::seconds(120), "StopServer",
                                             [&] { clients[i]->StopServer(); });
            }
        });
    }
    for (std::thread& stopper : stoppers) {
        stopper.join();
    }
    for (int i = 0; i < count; ++i) {
        const ObservedState state = observers[static_cast<size_t>(i)]->Snapshot();
        // Read after StopServer has returned and before Release, so the stop must have been
        // reported by then.
        EXPECT_EQ(state.starts, 1) << "client " << i;
        EXPECT_EQ(state.stops, 1) << "client " << i;
        clients[static_cast<size_t>(i)]->Release();
    }
    clients.clear();
    // Observers go last, once every client that points to one has been released.
    observers.clear();

    test_support::ProcessCensus after = test_support::TakeCensus();
    // Threads may take a moment to disappear after the last Release: up to 1000 pauses of 10 ms,
    // or none where threads cannot be counted.
    for (int wait = 0; wait < 1000 && after.threads && after.threads != baseline.threads; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = test_support::TakeCensus();
    }
    if (after.descriptors) {
        EXPECT_EQ(*after.descriptors, *baseline.descriptors);
    }
    if (after.threads) {
        EXPECT_EQ(*after.threads, *baseline.threads);
    }
    ASSERT_TRUE(after.children.has_value());
    EXPECT_EQ(after.children->size(), baseline.children->size()) << "server processes left behind";

    std::string report =
        "scale (" + std::string(test_support::RunKindName()) + "): " + std::to_string(count) + " clients";
    if (started.threads && baseline.threads) {
        const std::string threads = PerClient(*started.threads - *baseline.threads, count);
        report += ", " + threads + " threads per client";
        RecordProperty("threads_per_client", threads);
    }
    if (started.descriptors && baseline.descriptors) {
        const std::string descriptors = PerClient(*started.descriptors - *baseline.descriptors, count);
        report += ", " + descriptors + " descriptors per client";
        RecordProperty("descriptors_per_client", descriptors);
    }
    if (started.residentBytes && served.residentBytes && baseline.residentBytes) {
        // Made signed before subtracting, since a resident size below the baseline would wrap
        // around as an unsigned number.
        const long long base = static_cast<long long>(*baseline.residentBytes);
        const std::string idle =
            PerClient((static_cast<long long>(*started.residentBytes) - base) / 1024, count);
        // Measured from the same baseline as the idle figure, so it includes that cost and is not
        // added to it.
        const std::string busy =
            PerClient((static_cast<long long>(*served.residentBytes) - base) / 1024, count);
        report += ", " + idle + " KiB resident per started client, " + busy + " KiB after its traffic";
        RecordProperty("kib_per_started_client", idle);
        RecordProperty("kib_per_client_after_traffic", busy);
    }
    if (started.children && baseline.children) {
        EXPECT_EQ(started.children->size() - baseline.children->size(), static_cast<size_t>(count));
    }
    std::printf("%s\n", report.c_str());
}

}  // namespace
}  // namespace mirel_rdp
