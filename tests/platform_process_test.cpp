#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/launch.h"
#include "platform/process.h"
#include "platform/server_input.h"
#include "platform/session/interactive_session.h"
#include "protocol/byte_order.h"
#include "support/bounded_call.h"
#include "support/environment_variable.h"
#include "support/file_lock.h"
#include "support/host_reaping.h"
#include "support/server_fixture.h"
#include "support/server_pipe_reads.h"
#include "support/server_pipe_writes.h"
#include "support/session_process.h"
#include "support/system_error_texts.h"
#include "support/test_paths.h"

namespace mirel_rdp::platform {
namespace {

using test_support::Ask;
using test_support::ReadAll;
using test_support::ServerCommandLine;
using test_support::SplitAtZeros;
using test_support::WriteAll;

// A launched server whose input is closed before the set goes, as the
// server loop does, so that the release does not wait for ever.
class Launched {
public:
    explicit Launched(std::shared_ptr<ProcessHandleSet> launched) : set(std::move(launched)) {}
    ~Launched() {
        if (set) {
            set->CloseWritePipe();
        }
    }
    explicit operator bool() const { return set != nullptr; }
    ProcessHandleSet& operator*() { return *set; }
    ProcessHandleSet* operator->() { return set.get(); }
    // Closes the input and releases the set; returns once the server ended.
    void Release() {
        set->CloseWritePipe();
        set.reset();
    }

private:
    std::shared_ptr<ProcessHandleSet> set;
};

Launched Launch(const std::string& line, bool asUser = false) {
    return Launched(ExcuteEx(line.c_str(), asUser));
}

bool OnLinuxProc() {
    if (test_support::RunsWindowsPrograms()) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::exists("/proc/self/fd", ignored) &&
           std::filesystem::exists("/proc/self/status", ignored);
}

TEST(ExcuteExTest, ServerGetsBothPipesAndAnswersOverThem) {
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    EXPECT_NE(set->process, nullptr);
    EXPECT_NE(set->readPipe, platform::NoPipe);
    EXPECT_NE(set->writePipe, platform::NoPipe);
    EXPECT_EQ(Ask(*set, "report 4 over the pipes"), "over the pipes");
    set->CloseWritePipe();
    EXPECT_EQ(set->writePipe, platform::NoPipe);
}

struct ArgumentCase {
    const char* name;
    std::string arguments;  // appended to the quoted program
    std::vector<std::string> expected;
};

void PrintTo(const ArgumentCase& value, std::ostream* out) {
    *out << value.name;
}

class CommandLineArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// The server sees the arguments that the C runtime of a Windows program would
// give it, on every platform.
TEST_P(CommandLineArgumentsTest, ServerReceivesTheSplitArguments) {
    const std::string line = ServerCommandLine() + GetParam().arguments;
    auto set = Launch(line);
    ASSERT_TRUE(set);
    const auto reply = Ask(*set, "args 4");
    ASSERT_TRUE(reply);
    EXPECT_EQ(SplitAtZeros(*reply), GetParam().expected);
}

const ArgumentCase argumentCases[] = {
    {"None", "", {}},
    {"Plain", " one two", {"one", "two"}},
    {"RunsOfBlanks", "   one \t  two  ", {"one", "two"}},
    {"QuotedSpaces", " \"one two\" three", {"one two", "three"}},
    {"QuotedPartInside", " a\"b c\"d", {"ab cd"}},
    {"EmptyArguments", " \"\" x \"\"", {"", "x", ""}},
    {"LiteralBackslashes", " a\\\\b c\\", {"a\\\\b", "c\\"}},
    {"EscapedQuote", " a\\\"b", {"a\"b"}},
    {"BackslashPairsBeforeQuote", " \"a\\\\\" b", {"a\\", "b"}},
    {"ThreeBackslashesAndQuote", " a\\\\\\\"b", {"a\\\"b"}},
    // Above U+FFFF: the server receives the character itself, not its low
    // 16 bits.
    {"SupplementaryPlaneCharacter", " \xF0\x9F\x98\x80 caf\xC3\xA9", {"\xF0\x9F\x98\x80", "caf\xC3\xA9"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineArgumentsTest, ::testing::ValuesIn(argumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason a failed launch must give: the system's text for a missing
// file or for a line that is not UTF-8, or only some text where the system
// words a missing folder in its own way.
enum class Reason { NoSuchFile, InvalidCharacter, AnyText };

struct FailingCase {
    const char* name;
    std::string line;
    // The program name that the failure names; null: the server program's.
    const char* program;
    Reason reason;
};

void PrintTo(const FailingCase& value, std::ostream* out) {
    *out << value.name;
}

std::string ExpectedReason(Reason reason) {
    switch (reason) {
        case Reason::NoSuchFile:
            return test_support::NoSuchFileText();
        case Reason::InvalidCharacter:
            return test_support::InvalidCharacterText();
        case Reason::AnyText:
            break;
    }
    return {};
}

class FailingLaunchTest : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingLaunchTest, AnswersNothingAndSaysWhichProgramAndWhy) {
    LaunchFailure failure;
    EXPECT_FALSE(ExcuteEx(GetParam().line.c_str(), false, &failure));
    const std::string program = GetParam().program != nullptr
                                    ? GetParam().program
                                    : test_support::TestProgramPath("mrdp-test-server");
    EXPECT_EQ(failure.program, program);
    const std::string expected = ExpectedReason(GetParam().reason);
    if (expected.empty()) {
        EXPECT_FALSE(failure.reason.empty());
    } else {
        EXPECT_EQ(failure.reason, expected);
    }
}

const FailingCase failingCases[] = {
    {"EmptyCommandLine", "", "", Reason::AnyText},
    {"NoSuchProgram", "\"/no/such/folder/mrdp-missing-program\" a", "/no/such/folder/mrdp-missing-program",
     Reason::AnyText},
    {"NoSuchProgramOnPath", "mrdp-missing-program-on-path --flag", "mrdp-missing-program-on-path",
     Reason::NoSuchFile},
    {"StrayContinuationByte", ServerCommandLine() + " \x80", nullptr, Reason::InvalidCharacter},
    {"CutOffSequence", ServerCommandLine() + " \xE2\x82", nullptr, Reason::InvalidCharacter},
    {"BadContinuation", ServerCommandLine() + " \xC3\x41", nullptr, Reason::InvalidCharacter},
    {"ValueAbove10FFFF", ServerCommandLine() + " \xF4\x90\x80\x80", nullptr, Reason::InvalidCharacter},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingLaunchTest, ::testing::ValuesIn(failingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A launch that works leaves the failure as it was.
TEST(ExcuteExTest, SuccessfulLaunchGivesNoReason) {
    LaunchFailure failure;
    auto set = ExcuteEx(ServerCommandLine().c_str(), false, &failure);
    ASSERT_TRUE(set);
    EXPECT_EQ(failure.program, "");
    EXPECT_EQ(failure.reason, "");
    set->CloseWritePipe();
}

// A malformed command line fails before anything runs: the server would
// create its record file at once.
TEST(ExcuteExTest, MalformedUtf8LaunchesNothing) {
    test_support::TempFile record("record");
    const std::string line = ServerCommandLine({"--record", record.Path()}) + " \xFF";
    EXPECT_FALSE(ExcuteEx(line.c_str(), false));
    EXPECT_FALSE(record.Exists());
}

TEST(ExcuteExTest, ProgramWithoutSlashIsLookedUpOnPath) {
    std::error_code ignored;
    if (test_support::RunsWindowsPrograms() || !std::filesystem::exists("/bin/sh", ignored)) {
        GTEST_SKIP() << "needs a POSIX shell on PATH";
    }
    auto set = Launch("sh -c \"printf MCTL\"");
    ASSERT_TRUE(set);
    uint8_t bytes[4];
    ASSERT_TRUE(ReadAll(*set, bytes, 4));
    EXPECT_EQ(std::string(bytes, bytes + 4), "MCTL");
    uint32_t received = 0;
    uint8_t more = 0;
    // Its end of output is a failed read.
    EXPECT_FALSE(ReadServerOutput(*set, &more, 1, received));
    EXPECT_EQ(received, 0u);
}

// Standard input and output are the two pipes, standard error is the null
// device, and nothing else of the host reaches the server: not even a
// descriptor that the host left inheritable.
TEST(ExcuteExTest, ServerInheritsOnlyItsTwoPipes) {
    if (!OnLinuxProc()) {
        GTEST_SKIP() << "lists descriptors through /proc";
    }
    test_support::TempFile marker("marker");
    std::FILE* leaked = std::fopen(marker.Path().c_str(), "wb");  // not close-on-exec
    ASSERT_NE(leaked, nullptr);
    auto set = Launch(ServerCommandLine());
    std::fclose(leaked);
    ASSERT_TRUE(set);
    const auto listing = Ask(*set, "listfd 4");
    ASSERT_TRUE(listing);

    std::istringstream lines(*listing);
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(lines, line)) {
        const std::string fd = line.substr(0, line.find(' '));
        const std::string target = line.substr(line.find(' ') + 1);
        seen.push_back(fd);
        if (fd == "0" || fd == "1") {
            EXPECT_EQ(target.rfind("pipe:", 0), 0u) << line;
        } else if (fd == "2") {
            EXPECT_EQ(target, "/dev/null");
        } else {
            // Only the listing's own directory may be open besides.
            EXPECT_EQ(target.rfind("/proc/", 0), 0u) << "inherited: " << line;
        }
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_LE(seen.size(), 4u);
}

// The release waits for the server to end: by then it has seen the end of
// its input and finished its record.
TEST(ProcessHandleSetTest, ReleaseWaitsForTheServerToEnd) {
    test_support::TempFile record("record");
    auto set = Launch(ServerCommandLine({"--record", record.Path()}));
    ASSERT_TRUE(set);
    ASSERT_EQ(Ask(*set, "pause 300\nreport 4 ready"), "ready");
    set.Release();
    const test_support::RecordedRun run = test_support::ParseRecord(record.Read());
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.messages.size(), 1u);
}

// Writing to a server that has closed its input fails; on POSIX it raises no
// signal that would end the host.
TEST(ProcessHandleSetTest, WriteToServerThatClosedItsInputFails) {
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    test_support::TempFile release("release");
    std::FILE* made = std::fopen(release.Path().c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ASSERT_TRUE(WriteAll(*set, test_support::Script("close-input " + release.Path())));
    uint8_t rest[64];
    while (ReadAll(*set, rest, 1)) {
    }
    // The server has ended: its output is closed, so is its input.
    const std::vector<uint8_t> bytes(4096, 0x55);
    uint32_t written = 1;
    uint32_t error = 0;
    EXPECT_EQ(WriteServerInput(*set, bytes.data(), static_cast<uint32_t>(bytes.size()), written, error),
              InputWrite::Failed);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(WriteAll(*set, bytes));
}

// The reader's end closed makes a server that is blocked writing fail, so it
// can end and the release does not wait for ever.
TEST(ProcessHandleSetTest, ClosingReadPipeUnblocksAWritingServer) {
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    ASSERT_TRUE(WriteAll(*set, test_support::Script("flood")));
    uint8_t some[16];
    ASSERT_TRUE(ReadAll(*set, some, sizeof some));
    set->CloseReadPipe();
    EXPECT_EQ(set->readPipe, platform::NoPipe);
    // The server never reads its input again: only the failed write can end
    // it, and the release returns once it has ended.
    set.Release();
}

// On Windows a plain launch puts the server in a job that goes with its
// set, so a child that the server left behind ends with the set's release
// instead of living on.
TEST(ProcessHandleSetTest, ServersChildEndsWhenTheSetGoes) {
    if (!test_support::RunsWindowsPrograms()) {
        GTEST_SKIP() << "only the Windows launch puts the server in a job";
    }
    test_support::TempFile folder("child");
    std::filesystem::create_directories(folder.Path());
    const std::string release = (std::filesystem::path(folder.Path()) / "release").string();
    const std::string marker = (std::filesystem::path(folder.Path()) / "child").string();
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    ASSERT_EQ(Ask(*set, "hold-output " + release + " " + marker + "\nreport 4 child started"),
              "child started");
    set.Release();
    // The child holds its lock for its whole life; released, it would make
    // its end marker, and unreleased it would wait out its own limit first.
    test_support::WaitUntilFileUnlocked(marker + ".lock");
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::exists(marker + ".held", ignored));
    EXPECT_FALSE(std::filesystem::exists(marker + ".ended", ignored));
}

// A host that leaves a client to the process's exit leaves the shared
// compression pool to it too, and the pool ends with the library's static
// objects. On Windows that is inside the DLL's detach, where the pool's
// threads are gone: the process must still end.
TEST(ProcessExitTest, PoolLeftToTheExitLetsTheProcessEnd) {
    if (!test_support::RunsWindowsPrograms()) {
        GTEST_SKIP() << "only Windows ends the other threads before the library's static objects";
    }
    test_support::ScopedEnvironmentVariable threads("MIREL_RDP_COMPRESSION_THREADS", "2");
    auto host = Launch(test_support::CommandLineOf(test_support::TestProgramPath("mrdp-pool-at-exit"),
                                                   {test_support::TestProgramPath("mrdp-test-server")}));
    ASSERT_TRUE(host);
    std::string said;
    test_support::FinishesWithin(std::chrono::seconds(120), "the exit of a host that left its pool to it",
                                 [&] {
                                     char some[64];
                                     uint32_t received = 0;
                                     while (ReadServerOutput(*host, some, sizeof some, received)) {
                                         said.append(some, received);
                                     }
                                     host.Release();
                                 });
    EXPECT_EQ(said.substr(0, said.find_first_of("\r\n")), "pool left to the exit");
}

struct HostReapingCase {
    const char* name;
    test_support::HostReaping reaping;
};

void PrintTo(const HostReapingCase& value, std::ostream* out) {
    *out << value.name;
}

class ServerEndWhileHostReapsTest : public ::testing::TestWithParam<HostReapingCase> {};

constexpr int ReapedRuns = 40;
constexpr std::chrono::seconds RunLimit{60};

// Runs in a child process of the test binary, so that the disposition it
// sets stays there. Each run's server is a shell that leaves a child holding
// its output and ends at once, often before the launch has returned, and is
// reaped by the host: the reads must still end and the release return.
[[noreturn]] void RunWhileTheHostReaps(test_support::HostReaping reaping) {
    if (!test_support::ReapChildrenAsAHostDoes(reaping)) {
        test_support::AbandonTest("the SIGCHLD disposition could not be set");
    }
    const std::string server = test_support::TestProgramPath("mrdp-test-server");
    for (int run = 1; run <= ReapedRuns; ++run) {
        const std::string which = " of reaped run " + std::to_string(run);
        // The holder may start after the run has ended: its folder is kept
        // until it has ended too.
        test_support::TempFile folder("holder");
        std::filesystem::create_directories(folder.Path());
        const std::string release = folder.Path() + "/release";
        const std::string script =
            "'" + server + "' --hold-output '" + release + "' '" + folder.Path() + "/holder' & exit 0";
        auto set = ExcuteEx(test_support::CommandLineOf("/bin/sh", {"-c", script}).c_str(), false);
        if (!set) {
            test_support::AbandonTest("no launch" + which);
        }
        test_support::FinishesWithin(RunLimit, "the reads" + which, [&] {
            uint8_t byte = 0;
            uint32_t received = 0;
            while (ReadServerOutput(*set, &byte, 1, received)) {
            }
        });
        if (!test_support::PipeStillHasAWriter(set->readPipe)) {
            test_support::AbandonTest("nothing held the output" + which);
        }
        // Seen by the holder however late it starts; it ends then.
        { std::ofstream made(release); }
        test_support::FinishesWithin(RunLimit, "the end of the holder" + which,
                                     [&] { test_support::WaitForPipeWritersToGo(set->readPipe); });
        test_support::FinishesWithin(RunLimit, "the release" + which, [&] {
            set->CloseWritePipe();
            set.reset();
        });
    }
    std::exit(0);
}

TEST_P(ServerEndWhileHostReapsTest, EveryRunEndsAndTheReleaseReturns) {
    std::error_code ignored;
    if (!test_support::HostCanReapChildren() || !std::filesystem::exists("/bin/sh", ignored)) {
        GTEST_SKIP() << "needs SIGCHLD and a POSIX shell";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWhileTheHostReaps(GetParam().reaping), ::testing::ExitedWithCode(0), "");
}

const HostReapingCase hostReapingCases[] = {
    {"SigchldIgnored", test_support::HostReaping::IgnoresSigchld},
    {"HandlerWaitsForAnyChild", test_support::HostReaping::WaitsForAnyInHandler},
};

INSTANTIATE_TEST_SUITE_P(Cases, ServerEndWhileHostReapsTest, ::testing::ValuesIn(hostReapingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy of the test server that any user can run, named `name`.
std::string CopyForAnyUser(const test_support::TempFile& folder, const std::string& name = {}) {
    const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
    std::filesystem::create_directories(folder.Path());
    std::filesystem::permissions(folder.Path(), readable);
    const std::filesystem::path from = test_support::TestProgramPath("mrdp-test-server");
    const std::filesystem::path to =
        std::filesystem::path(folder.Path()) / (name.empty() ? from.filename() : std::filesystem::path(name));
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, readable);
    return to.string();
}

// Where no session exists nothing is launched; with the machine's own (the
// desktop's explorer.exe under Wine, a desktop on Linux) the server runs in
// it. Its identity there is not ours to know; AsUserSessionTest pins it
// against a session of the test's own.
TEST(ExcuteExAsUserTest, LaunchesOnlyInTheMachinesSession) {
    if (!test_support::InteractiveSessionPresent()) {
        test_support::TempFile record("record");
        EXPECT_FALSE(Launch(ServerCommandLine({"--record", record.Path()}), true));
        EXPECT_FALSE(record.Exists());
        return;
    }
    auto set = Launch(
        test_support::CommandLineOf(test_support::TestProgramPath("mrdp-test-server"), {"x y", "z"}), true);
    ASSERT_TRUE(set);
    EXPECT_EQ(Ask(*set, "args 4"), std::string("x y") + '\0' + "z" + '\0');
}

// Anyone can start a program named explorer.exe; one outside the system's
// folder is no desktop shell, whatever its name.
TEST(ExcuteExAsUserTest, ProgramNamedExplorerElsewhereIsNotTheSession) {
    test_support::TempFile folder("explorer");
    auto fake = Launch(test_support::CommandLineOf(CopyForAnyUser(folder, "explorer.exe"), {}));
    ASSERT_TRUE(fake);
    ASSERT_EQ(Ask(*fake, "report 4 up"), "up");
    const unsigned fakeId = test_support::ProcessIdOf(fake->process);
    EXPECT_FALSE(IsInteractiveSessionProcess(fakeId));

    const std::vector<unsigned> explorers = test_support::ExplorerProcessIds();
    if (test_support::RunsWindowsPrograms()) {
        // Its name matches; only its image and session tell it apart.
        EXPECT_NE(std::find(explorers.begin(), explorers.end(), fakeId), explorers.end());
    }
    if (test_support::InteractiveSessionPresent() && !explorers.empty()) {
        EXPECT_TRUE(std::any_of(explorers.begin(), explorers.end(), [&](unsigned id) {
            return id != fakeId && IsInteractiveSessionProcess(id);
        }));
    }
}

// A session of the account nobody that the tests stand in for logind
// (POSIX, as root); skipped elsewhere.
class AsUserSessionTest : public ::testing::Test {
protected:
    void StartSession(test_support::SeatState seat = test_support::SeatState::UserSession,
                      const std::string& home = {}) {
        std::string whyNot;
        session = test_support::TestSession::Start(seat, home, whyNot);
        if (!session) {
            GTEST_SKIP() << whyNot;
        }
        program = CopyForAnyUser(folder);
    }

    void SetUp() override { StartSession(); }

    // A session process as a desktop has them, with `extra` variables.
    bool StartSessionProcess(const std::vector<std::string>& extra,
                             const test_support::SessionIds& ids = {}) {
        std::vector<std::string> environment = {"DISPLAY=" + session->Display()};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return session->StartProcess(program, environment, ids);
    }

    // The server `program` launched asUser into the test's session.
    Launched LaunchInSession() {
        std::string reason;
        return Launched(session->LaunchAsUser(test_support::CommandLineOf(program, {}), reason));
    }

    std::optional<std::string> Grep(Launched& set, const std::string& key) {
        return Ask(*set, "grep 4 /proc/self/status " + key);
    }

    test_support::TempFile folder{"session"};
    std::unique_ptr<test_support::TestSession> session;
    std::string program;
};

std::string FourTimes(unsigned id) {
    const std::string text = std::to_string(id);
    return text + "\t" + text + "\t" + text + "\t" + text + "\n";
}

// nobody's effective gid 42 and supplementary group 100 are what a setgid
// program of the user would run with; the server gets the account's own.
TEST_F(AsUserSessionTest, ServerRunsWithTheAccountsRealIdsAndGroups) {
    const test_support::SessionIds setgid{0, 0, 0, 42, {100}};
    ASSERT_TRUE(StartSessionProcess({}, setgid));
    ASSERT_TRUE(StartSessionProcess({}, {0, 0, 0, 0, {100}}));
    const std::vector<unsigned> accountGroups = session->AccountGroups();
    ASSERT_EQ(std::count(accountGroups.begin(), accountGroups.end(), 100u), 0) << "pick another group";

    auto set = LaunchInSession();
    ASSERT_TRUE(set);
    EXPECT_EQ(Grep(set, "Uid:"), "Uid:\t" + FourTimes(session->Uid()));
    EXPECT_EQ(Grep(set, "Gid:"), "Gid:\t" + FourTimes(session->Gid()));
    const auto groups = Grep(set, "Groups:");
    ASSERT_TRUE(groups);
    std::istringstream listed(groups->substr(groups->find(':') + 1));
    std::vector<unsigned> groupIds;
    for (unsigned group = 0; listed >> group;) {
        groupIds.push_back(group);
    }
    std::vector<unsigned> expected = accountGroups;
    std::sort(expected.begin(), expected.end());
    std::sort(groupIds.begin(), groupIds.end());
    EXPECT_EQ(groupIds, expected) << *groups;
}

struct ImpostorCase {
    const char* name;
    test_support::SessionIds ids;
};

void PrintTo(const ImpostorCase& value, std::ostream* out) {
    *out << value.name;
}

class AsUserImpostorTest : public AsUserSessionTest, public ::testing::WithParamInterface<ImpostorCase> {};

// A process of the session's user whose real and effective ids differ runs
// with rights that are not the user's; its environment is not the session's
// even though it comes first.
TEST_P(AsUserImpostorTest, ProcessWithDifferingRealAndEffectiveIdsLendsNoEnvironment) {
    ASSERT_TRUE(StartSessionProcess({"XDG_CURRENT_DESKTOP=impostor"}, GetParam().ids));
    ASSERT_TRUE(StartSessionProcess({"XDG_CURRENT_DESKTOP=plain"}));
    auto set = LaunchInSession();
    ASSERT_TRUE(set);
    EXPECT_EQ(Ask(*set, "env 4 XDG_CURRENT_DESKTOP"), "=plain");
}

const ImpostorCase impostorCases[] = {
    {"SetgidProgram", {0, 0, 0, 42, {}}},
    {"SetuidProgramOfAnotherUser", {1, 0, 0, 0, {}}},
    {"EffectiveGroupOnlyTheUsers", {0, 0, 42, 0, {}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, AsUserImpostorTest, ::testing::ValuesIn(impostorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader's variables, the session process's own PATH and HOME and
// anything else outside the session variables stay behind; the account gives
// the rest.
TEST_F(AsUserSessionTest, OnlyTheAccountAndTheAllowedSessionVariablesReachTheServer) {
    ASSERT_TRUE(StartSessionProcess(
        {"LD_PRELOAD=/nonexistent/mrdp-preload.so", "LD_LIBRARY_PATH=/nonexistent", "MRDP_SESSION_MARK=mark",
         "PATH=/nonexistent/bin", "HOME=/nonexistent/home", "XDG_CURRENT_DESKTOP=Mark",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus", "XDG_RUNTIME_DIR=/run/user/65534"}));
    auto set = LaunchInSession();
    ASSERT_TRUE(set);
    const std::pair<std::string, std::string> expected[] = {
        {"LD_PRELOAD", "unset"},
        {"LD_LIBRARY_PATH", "unset"},
        {"MRDP_SESSION_MARK", "unset"},
        {"PATH", "=/usr/local/bin:/usr/bin:/bin"},
        {"HOME", "=" + session->Home()},
        {"USER", "=" + session->Name()},
        {"LOGNAME", "=" + session->Name()},
        {"SHELL", "=" + session->Shell()},
        {"DISPLAY", "=" + session->Display()},
        {"XDG_CURRENT_DESKTOP", "=Mark"},
        {"DBUS_SESSION_BUS_ADDRESS", "=unix:path=/run/bus"},
        {"XDG_RUNTIME_DIR", "=/run/user/65534"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Ask(*set, "env 4 " + name), value) << name;
    }
}

struct NoSessionCase {
    const char* name;
    test_support::SeatState seat;
    bool inSession;       // logind puts the user's process in the active session
    bool namesADisplay;   // its environment names a display
    const char* because;  // what the failure's reason says
};

void PrintTo(const NoSessionCase& value, std::ostream* out) {
    *out << value.name;
}

class AsUserNoSessionTest : public AsUserSessionTest, public ::testing::WithParamInterface<NoSessionCase> {
protected:
    void SetUp() override { StartSession(GetParam().seat); }
};

// Only logind's active user session, and a process that logind puts in it,
// make a session: a process of the user with a display in its environment
// is none by itself. Nothing is launched, and the reason says what was
// missing.
TEST_P(AsUserNoSessionTest, LaunchFailsAndSaysWhy) {
    const std::vector<std::string> environment =
        GetParam().namesADisplay ? std::vector<std::string>{"DISPLAY=" + session->Display()}
                                 : std::vector<std::string>{"XDG_CURRENT_DESKTOP=none"};
    ASSERT_TRUE(session->StartProcess(program, environment, {}, GetParam().inSession));
    test_support::TempFile record("record");
    std::string reason;
    EXPECT_FALSE(
        session->LaunchAsUser(test_support::CommandLineOf(program, {"--record", record.Path()}), reason));
    EXPECT_FALSE(record.Exists());
    EXPECT_NE(reason.find(GetParam().because), std::string::npos) << reason;
}

const NoSessionCase noSessionCases[] = {
    {"NoLogindSeat", test_support::SeatState::NoSeat, true, true, "cannot be known without logind"},
    {"NoActiveSession", test_support::SeatState::NoActiveSession, true, true, "seat0 has no active session"},
    {"LoginScreen", test_support::SeatState::LoginScreen, true, true, "of class greeter"},
    {"ProcessOfAnotherSession", test_support::SeatState::UserSession, false, true,
     "no process of the active session"},
    {"SessionProcessWithoutDisplay", test_support::SeatState::UserSession, true, false,
     "no process of the active session"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AsUserNoSessionTest, ::testing::ValuesIn(noSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartFolderCase {
    const char* name;
    bool homeExists;
    // A file named relative to the folder the server starts in, and the
    // start of a line that it holds only when read from the expected folder.
    const char* relativeFile;
    const char* lineStart;
};

void PrintTo(const StartFolderCase& value, std::ostream* out) {
    *out << value.name;
}

class AsUserStartFolderTest : public AsUserSessionTest,
                              public ::testing::WithParamInterface<StartFolderCase> {
protected:
    void SetUp() override { StartSession(test_support::SeatState::UserSession, home.Path()); }

    test_support::TempFile home{"home"};
};

// The server starts in the user's home, or at the root where the home
// cannot be entered, never in the host's own folder.
TEST_P(AsUserStartFolderTest, ServerStartsInTheUsersFolder) {
    if (GetParam().homeExists) {
        std::filesystem::create_directories(home.Path());
        std::ofstream(std::filesystem::path(home.Path()) / "mrdp-home-mark") << "mark of the home\n";
        std::filesystem::permissions(home.Path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    }
    ASSERT_TRUE(StartSessionProcess({}));
    auto set = LaunchInSession();
    ASSERT_TRUE(set);
    const auto lines =
        Ask(*set, std::string("grep 4 ") + GetParam().relativeFile + " " + GetParam().lineStart);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->rfind(GetParam().lineStart, 0), 0u) << *lines;
}

const StartFolderCase startFolderCases[] = {
    {"Home", true, "mrdp-home-mark", "mark"},
    {"RootWhenTheHomeIsMissing", false, "proc/self/status", "Name:"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AsUserStartFolderTest, ::testing::ValuesIn(startFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp::platform
