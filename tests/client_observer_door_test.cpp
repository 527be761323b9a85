#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "mirel_rdp/IMRDPClient.h"
#include "support/peer_packets.h"
#include "support/recording_observer.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ObserverCall;
using test_support::RecordedCall;
using test_support::RecordingObserver;

bool HasLine(const RecordingObserver& observer, const std::string& text) {
    const auto lines = observer.LogLines();
    return std::find(lines.begin(), lines.end(), test_support::LibraryLine(text)) != lines.end();
}

// An observer of our own runtime that throws once from onLog, on the host's
// thread inside a request: the request returns, and the lifecycle calls
// that follow on that thread are not taken for calls from a callback.
TEST(ObserverDoorTest, ExceptionFromOnLogOnAHostThreadStopsAtTheDoorAndTheClientGoesOn) {
    RecordingObserver observer;
    std::atomic<bool> armed{false};
    observer.SetHook([&](const RecordedCall& call) {
        if (call.call == ObserverCall::Log && armed.exchange(false)) {
            throw std::runtime_error("thrown by the host's onLog");
        }
    });
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    ASSERT_NE(client, nullptr);
    armed = true;
    EXPECT_NO_THROW(client->CreateDisk("disk", "path"));
    EXPECT_FALSE(armed);
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(observer.WaitFor([](const RecordingObserver::Calls& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const RecordedCall& call) { return call.call == ObserverCall::Start; });
    }));
    client->StopServer();
    EXPECT_FALSE(HasLine(observer, "[rdp_client] StartServer refused inside an observer callback\n"));
    client->Release();
}

// On the worker no host frame could catch it: the door does, and the run
// goes on to its onStop.
TEST(ObserverDoorTest, ExceptionFromOnStartOnTheWorkerStopsAtTheDoorAndTheRunEndsWithOnStop) {
    RecordingObserver observer;
    observer.SetHook([](const RecordedCall& call) {
        if (call.call == ObserverCall::Start) {
            throw std::runtime_error("thrown by the host's onStart");
        }
    });
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    ASSERT_NE(client, nullptr);
    client->StartServer(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(observer.WaitFor([](const RecordingObserver::Calls& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const RecordedCall& call) { return call.call == ObserverCall::Start; });
    }));
    client->StopServer();
    EXPECT_EQ(observer.CallsOf(ObserverCall::Stop).size(), observer.CallsOf(ObserverCall::Start).size());
    client->Release();
}

// The packet sender takes an observer of its own: the door stands in for
// the host's there too, so a throw from onSendData on the reader thread
// costs that packet only, and the next relayed message comes back.
TEST(ObserverDoorTest, ExceptionFromOnSendDataOnTheReaderStopsAtTheDoorAndRelayingGoesOn) {
    RecordingObserver observer;
    std::atomic<bool> armed{true};
    observer.SetHook([&](const RecordedCall& call) {
        if (call.call == ObserverCall::SendData && armed.exchange(false)) {
            throw std::runtime_error("thrown by the host's onSendData");
        }
    });
    IMRDPClient* client = IMRDPClient::createNew(&observer);
    ASSERT_NE(client, nullptr);
    client->StartServer(test_support::ServerCommandLine({"--echo"}).c_str(), false);
    ASSERT_TRUE(observer.WaitFor([](const RecordingObserver::Calls& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const RecordedCall& call) { return call.call == ObserverCall::Start; });
    }));
    const std::vector<uint8_t> message = test_support::MakePipeMessage(1, 100, 1, false);
    for (int sent = 0; sent < 2; ++sent) {
        const std::vector<uint8_t> packet = test_support::MakePacket(1, 3, 0, 1, message);
        client->RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
    EXPECT_TRUE(observer.WaitFor([](const RecordingObserver::Calls& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const RecordedCall& call) {
                   return call.call == ObserverCall::SendData;
               }) == 2;
    }));
    EXPECT_FALSE(armed);
    client->StopServer();
    client->Release();
}

}  // namespace
}  // namespace mirel_rdp
