#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "support/leaky_pipe.h"
#include "support/pipe_access.h"
#include "support/server_fixture.h"
#include "support/server_pipe_reads.h"
#include "support/session_process.h"

namespace mirel_rdp::platform {
namespace {

using test_support::Ask;

struct LaunchCase {
    const char* name;
    bool asUser;
};

void PrintTo(const LaunchCase& value, std::ostream* out) {
    *out << value.name;
}

class HandleInheritanceTest : public ::testing::TestWithParam<LaunchCase> {};

// The server gets its two pipe ends and nothing else that the host made
// inheritable: a pipe end it kept would keep that pipe open for as long as
// the server lives.
TEST_P(HandleInheritanceTest, PipeEndThatTheHostLeftInheritableDoesNotReachTheServer) {
    if (GetParam().asUser && !test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "no interactive session to launch in";
    }
    test_support::LeakyPipe leaky;
    ASSERT_TRUE(leaky.Made());
    ASSERT_TRUE(leaky.WriteEndOpen());

    std::shared_ptr<ProcessHandleSet> set =
        ExcuteEx(test_support::ServerCommandLine().c_str(), GetParam().asUser);
    ASSERT_TRUE(set);
    // The server runs its own code once it answers, so its start, and with
    // it any handing over of handles, is over.
    EXPECT_EQ(Ask(*set, "report 4 up"), "up");
    leaky.CloseWriteEnd();
    EXPECT_FALSE(leaky.WriteEndOpen());

    set->CloseWritePipe();
    set.reset();
}

const LaunchCase launchCases[] = {
    {"Plain", false},
    {"AsUser", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandleInheritanceTest, ::testing::ValuesIn(launchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's own ends never reach a process that the host creates.
TEST(PipeEndsTest, ClientsEndsAreNotInheritable) {
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    EXPECT_FALSE(test_support::Inheritable(set->readPipe));
    EXPECT_FALSE(test_support::Inheritable(set->writePipe));
    set->CloseWritePipe();
}

// Where a pipe can be opened by its name, nobody but the host's own user
// may: the host opens every end itself.
TEST(PipeEndsTest, OnlyTheHostsUserMayOpenThePipes) {
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(test_support::ServerCommandLine().c_str(), false);
    ASSERT_TRUE(set);
    std::string detail;
    const bool output = test_support::OnlyOwnUserMayOpen(set->readPipe, detail);
    if (!output && detail.empty()) {
        set->CloseWritePipe();
        GTEST_SKIP() << "this platform's pipes cannot be opened by name";
    }
    EXPECT_TRUE(output) << "output: " << detail;
    EXPECT_TRUE(test_support::OnlyOwnUserMayOpen(set->writePipe, detail)) << "input: " << detail;
    set->CloseWritePipe();
}

}  // namespace
}  // namespace mirel_rdp::platform
