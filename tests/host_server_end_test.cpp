// A server process that leaves a child holding its standard output, as a
// shell's background job does: the run ends with the server process itself,
// what it wrote before it ended still arrives, and StopServer waits for the
// server, never for its child.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bounded_call.h"
#include "support/output_holder.h"
#include "support/reliability_fixture.h"
#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using test_support::OutputHolder;
using test_support::ReadingObserver;
using test_support::ReceivedMessage;
using test_support::Script;
using test_support::ServerCommandLine;

constexpr std::chrono::seconds StopLimit{60};
const std::string readError1 = "[MirelRdpClientWindow]   read error 1\n";
const std::string leaveRun = "[MirelRdpClientWindow] leave run\n";

void WaitOrAbandon(bool reached, const std::string& what) {
    if (!reached) {
        test_support::AbandonTest(what);
    }
}

void StartHoldingServer(ClientUnderTest& client, ReadingObserver& observer) {
    client->StartServer(ServerCommandLine().c_str(), false);
    WaitOrAbandon(test_support::WaitForStarts(observer, 1), "no first launch");
}

// The server writes its last messages after its child took the output, and
// ends: onStop comes, every one of those messages arrives whole and in
// order, and the next launch serves, while the child still holds the output
// of the first run.
TEST(ServerEndTest, ServerWhoseChildHoldsItsOutputIsTornDownAndRelaunched) {
    OutputHolder holder;
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    StartHoldingServer(client, observer);
    client.Send(Script(holder.Command() + "\nsend 3 40000 1\nsend 5 16 2\nreport 1 last words\nexit 0"));
    WaitOrAbandon(test_support::WaitForStops(observer, 1), "the run of an ended server was not torn down");
    const ObservedState firstRun = observer.Snapshot();
    EXPECT_EQ(test_support::ReaderLines(firstRun, 0), std::vector<std::string>{readError1});
    const std::vector<ReceivedMessage>& last = firstRun.messages;
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].channel, 3);
    EXPECT_TRUE(last[0].bytes == test_support::SentMessage(3, 40000, 1));
    EXPECT_EQ(last[1].channel, 5);
    EXPECT_TRUE(last[1].bytes == test_support::SentMessage(5, 16, 2));
    EXPECT_EQ(last[2].channel, 1);
    EXPECT_EQ(test_support::BodyText(last[2].bytes), "last words");

    test_support::EndPause(client);
    WaitOrAbandon(test_support::WaitForStarts(observer, 2), "no relaunch after the ended server");
    client.Send(Script("report 4 relaunched"));
    size_t seen = 0;
    EXPECT_EQ(observer.WaitForReply(4, seen), "relaunched");
    EXPECT_TRUE(holder.Running());
    test_support::FinishesWithin(StopLimit, "StopServer after the relaunch", [&] { client->StopServer(); });
    EXPECT_EQ(observer.Snapshot().stops, 2);
}

// StopServer closes the server's input; the server ends, its child does
// not, and StopServer returns all the same, with one onStop.
TEST(ServerEndTest, StopServerWaitsForTheServerNotForItsChild) {
    OutputHolder holder;
    ReadingObserver observer;
    ClientUnderTest client(&observer);
    StartHoldingServer(client, observer);
    client.Send(Script(holder.Command() + "\nreport 1 holding"));
    size_t seen = 0;
    ASSERT_EQ(observer.WaitForReply(1, seen), "holding");
    test_support::FinishesWithin(StopLimit, "StopServer while a child holds the server's output",
                                 [&] { client->StopServer(); });
    EXPECT_TRUE(holder.Running());

    const ObservedState state = observer.Snapshot();
    EXPECT_EQ(state.starts, 1);
    EXPECT_EQ(state.stops, 1);
    EXPECT_EQ(state.CountLog(leaveRun), 1u);
    EXPECT_EQ(test_support::ReaderLines(state, 0), std::vector<std::string>{readError1});
}

}  // namespace
}  // namespace mirel_rdp
