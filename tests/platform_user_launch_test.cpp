#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "support/environment_variable.h"
#include "support/file_lock.h"
#include "support/peer_packets.h"
#include "support/process_end.h"
#include "support/server_fixture.h"
#include "support/server_pipe_reads.h"
#include "support/server_pipe_writes.h"
#include "support/session_process.h"
#include "support/user_launch_faults.h"

namespace mirel_rdp::platform {
namespace {

using test_support::Ask;
using test_support::ServerCommandLine;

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

// What the server reads is what the host wrote, to the end of its input,
// and what it writes comes back: on Windows through the session stub, which
// opens the pipes in the user's session and hands them on.
TEST(UserLaunchTest, ServerSeesBothPipesAndTheEndOfItsInput) {
    if (!test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "needs a desktop session";
    }
    test_support::TempFile record("record");
    std::shared_ptr<ProcessHandleSet> set =
        ExcuteEx(ServerCommandLine({"--record", record.Path()}).c_str(), true);
    ASSERT_TRUE(set);
    const std::vector<uint8_t> first = test_support::MakePipeMessage(3, 5000, 1, false);
    const std::vector<uint8_t> second = test_support::MakePipeMessage(4, 16, 2, false);
    ASSERT_TRUE(test_support::WriteAll(*set, first));
    ASSERT_TRUE(test_support::WriteAll(*set, second));
    EXPECT_EQ(Ask(*set, "report 4 both ways"), "both ways");
    set->CloseWritePipe();
    // The release waits for the server, which ends at the end of its input.
    set.reset();
    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    EXPECT_TRUE(run.complete) << "the server never saw the end of its input";
    EXPECT_EQ(run.strayBytes, 0u);
    ASSERT_EQ(run.messages.size(), 3u);
    EXPECT_EQ(run.messages[0], first);
    EXPECT_EQ(run.messages[1], second);
}

// A program that cannot be started fails an asUser launch as it fails a
// plain one, the same step named: on Windows the stub reports the step.
TEST(UserLaunchTest, MissingProgramFailsWithTheReasonOfAPlainLaunch) {
    if (!test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "needs a desktop session";
    }
    const std::string missing = "mrdp-missing-program-on-path --flag";
    LaunchFailure plain;
    LaunchFailure asUser;
    EXPECT_FALSE(ExcuteEx(missing.c_str(), false, &plain));
    EXPECT_FALSE(ExcuteEx(missing.c_str(), true, &asUser));
    ASSERT_FALSE(plain.reason.empty());
    EXPECT_NE(asUser.reason.find(plain.reason), std::string::npos) << asUser.reason;
}

// On Windows the launched process is the session stub, which holds the
// server in a job of its own: ending the stub ends the server and what the
// server started, as the plain launch's job does at the set's release.
TEST(UserLaunchTest, EndingTheLaunchedProcessEndsTheServerAndItsChildren) {
    if (!test_support::RunsWindowsPrograms() || !test_support::InteractiveSessionPresent()) {
        GTEST_SKIP() << "only the Windows asUser launch runs the server under a stub";
    }
    test_support::TempFile folder("child");
    std::filesystem::create_directories(folder.Path());
    const std::string release = (std::filesystem::path(folder.Path()) / "release").string();
    const std::string marker = (std::filesystem::path(folder.Path()) / "child").string();
    std::shared_ptr<ProcessHandleSet> set = ExcuteEx(ServerCommandLine().c_str(), true);
    ASSERT_TRUE(set);
    ASSERT_EQ(Ask(*set, "hold-output " + release + " " + marker + "\nreport 4 child started"),
              "child started");
    ASSERT_TRUE(test_support::KillProcess(set->process));
    // Every writer of the output has gone once the job has ended them all.
    uint8_t rest[64];
    uint32_t received = 0;
    while (ReadServerOutput(*set, rest, sizeof rest, received)) {
    }
    // The child holds its lock for its whole life; released, it would make
    // its end marker, and unreleased it would wait out its own limit first.
    test_support::WaitUntilFileUnlocked(marker + ".lock");
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::exists(marker + ".held", ignored));
    EXPECT_FALSE(std::filesystem::exists(marker + ".ended", ignored));
    set->CloseWritePipe();
}

}  // namespace
}  // namespace mirel_rdp::platform
