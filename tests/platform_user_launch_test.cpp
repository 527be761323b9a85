#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "protocol/byte_order.h"
#include "support/environment_variable.h"
#include "support/server_fixture.h"
#include "support/server_pipe_writes.h"
#include "support/session_process.h"
#include "support/user_launch_faults.h"

namespace mirel_rdp::platform {
namespace {

using test_support::ServerCommandLine;

bool ReadAll(ProcessHandleSet& set, uint8_t* into, uint32_t size) {
    for (uint32_t have = 0; have < size;) {
        uint32_t received = 0;
        if (!ReadServerOutput(set, into + have, size - have, received)) {
            return false;
        }
        have += received;
    }
    return true;
}

std::optional<std::string> Ask(ProcessHandleSet& set, const std::string& command) {
    std::vector<uint8_t> reply(16);
    if (!test_support::WriteAll(set, test_support::Script(command)) || !ReadAll(set, reply.data(), 16)) {
        return std::nullopt;
    }
    const int32_t length = wire::ReadI32(reply.data() + 4);
    if (length < 16) {
        return std::nullopt;
    }
    reply.resize(static_cast<size_t>(length));
    if (!ReadAll(set, reply.data() + 16, static_cast<uint32_t>(length - 16))) {
        return std::nullopt;
    }
    return test_support::BodyText(reply);
}

// Each step of the asUser launch that fails fails the launch, with that
// step's reason, and nothing runs.
TEST(UserLaunchFailureTest, EveryFailingStepFailsTheLaunchWithItsReason) {
    const std::vector<test_support::UserLaunchFault> faults = test_support::UserLaunchFaults();
    if (faults.empty()) {
        GTEST_SKIP() << "this platform's asUser steps cannot be made to fail one by one";
    }
    if (!test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "the steps after the first need a desktop session";
    }
    for (const test_support::UserLaunchFault& fault : faults) {
        SCOPED_TRACE(fault.step);
        test_support::TempFile record("record");
        test_support::InjectedUserLaunchFault injected(fault.step);
        LaunchFailure failure;
        EXPECT_FALSE(ExcuteEx(ServerCommandLine({"--record", record.Path()}).c_str(), true, &failure));
        EXPECT_EQ(failure.reason, fault.reason);
        EXPECT_EQ(injected.Creations(), fault.triesCreation ? 1 : 0);
        EXPECT_FALSE(record.Exists());
    }
}

// The server gets a primary token, starts in the user's profile folder and
// sees the user's environment, none of the host's own variables.
TEST(UserLaunchTest, ServerStartsInTheProfileFolderWithoutTheHostsVariables) {
    if (!test_support::RecordedUserLaunch::Supported() || !test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "needs a desktop session and a launch that can be recorded";
    }
    test_support::ScopedEnvironmentVariable hostOnly("MRDP_HOST_ONLY", "host");
    test_support::RecordedUserLaunch recorded;
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(ServerCommandLine().c_str(), true);
    ASSERT_TRUE(set);
    EXPECT_EQ(recorded.Creations(), 1);
    EXPECT_TRUE(recorded.PrimaryToken());
    EXPECT_FALSE(recorded.ProfileOfToken().empty());
    EXPECT_EQ(recorded.CurrentDirectory(), recorded.ProfileOfToken());
    EXPECT_EQ(Ask(*set, "env 4 MRDP_HOST_ONLY"), "unset");
    set->CloseWritePipe();
}

}  // namespace
}  // namespace mirel_rdp::platform
