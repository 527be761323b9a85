#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "protocol/byte_order.h"
#include "support/server_fixture.h"
#include "support/session_process.h"
#include "support/test_paths.h"

namespace mirel_rdp::platform {
namespace {

using testing::ServerCommandLine;

bool ReadAll(ProcessHandleSet& set, uint8_t* into, uint32_t size) {
    uint32_t have = 0;
    while (have < size) {
        uint32_t received = 0;
        if (!ReadServerOutput(set, into + have, size - have, received)) {
            return false;
        }
        have += received;
    }
    return true;
}

bool WriteAll(ProcessHandleSet& set, const std::vector<uint8_t>& bytes) {
    uint32_t done = 0;
    while (done < bytes.size()) {
        uint32_t written = 0;
        if (!WriteToPipe(set.writePipe, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done),
                         written)) {
            return false;
        }
        done += written;
    }
    return true;
}

// One whole message from the server's output.
std::optional<std::vector<uint8_t>> ReadMessage(ProcessHandleSet& set) {
    std::vector<uint8_t> message(16);
    if (!ReadAll(set, message.data(), 16)) {
        return std::nullopt;
    }
    const int32_t length = wire::ReadI32(message.data() + 4);
    if (length < 16) {
        return std::nullopt;
    }
    message.resize(static_cast<size_t>(length));
    if (!ReadAll(set, message.data() + 16, static_cast<uint32_t>(length - 16))) {
        return std::nullopt;
    }
    return message;
}

std::optional<std::string> Ask(ProcessHandleSet& set, const std::string& command) {
    if (!WriteAll(set, testing::Script(command))) {
        return std::nullopt;
    }
    const auto reply = ReadMessage(set);
    if (!reply) {
        return std::nullopt;
    }
    return testing::BodyText(*reply);
}

std::vector<std::string> SplitAtZeros(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\0', start);
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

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
    if (testing::RunsWindowsPrograms()) {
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
    EXPECT_NE(set->readPipe, nullptr);
    EXPECT_NE(set->writePipe, nullptr);
    EXPECT_EQ(Ask(*set, "report 4 over the pipes"), "over the pipes");
    set->CloseWritePipe();
    EXPECT_EQ(set->writePipe, nullptr);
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

struct FailingCase {
    const char* name;
    std::string line;
};

void PrintTo(const FailingCase& value, std::ostream* out) {
    *out << value.name;
}

class FailingLaunchTest : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingLaunchTest, AnswersNothing) {
    EXPECT_FALSE(ExcuteEx(GetParam().line.c_str(), false));
}

const FailingCase failingCases[] = {
    {"EmptyCommandLine", ""},
    {"NoSuchProgram", "\"/no/such/folder/mrdp-missing-program\" a"},
    {"NoSuchProgramOnPath", "mrdp-missing-program-on-path"},
    {"StrayContinuationByte", ServerCommandLine() + " \x80"},
    {"CutOffSequence", ServerCommandLine() + " \xE2\x82"},
    {"BadContinuation", ServerCommandLine() + " \xC3\x41"},
    {"ValueAbove10FFFF", ServerCommandLine() + " \xF4\x90\x80\x80"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingLaunchTest, ::testing::ValuesIn(failingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed command line fails before anything runs: the server would
// create its record file at once.
TEST(ExcuteExTest, MalformedUtf8LaunchesNothing) {
    testing::TempFile record("record");
    const std::string line = ServerCommandLine({"--record", record.Path()}) + " \xFF";
    EXPECT_FALSE(ExcuteEx(line.c_str(), false));
    EXPECT_FALSE(record.Exists());
}

TEST(ExcuteExTest, ProgramWithoutSlashIsLookedUpOnPath) {
    std::error_code ignored;
    if (testing::RunsWindowsPrograms() || !std::filesystem::exists("/bin/sh", ignored)) {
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
    testing::TempFile marker("marker");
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
    testing::TempFile record("record");
    auto set = Launch(ServerCommandLine({"--record", record.Path()}));
    ASSERT_TRUE(set);
    ASSERT_EQ(Ask(*set, "pause 300\nreport 4 ready"), "ready");
    set.Release();
    bool complete = false;
    const auto messages = testing::RecordedMessages(record.Read(), complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(messages.size(), 1u);
}

// Writing to a server that has closed its input fails; on POSIX it raises no
// signal that would end the host.
TEST(ProcessHandleSetTest, WriteToServerThatClosedItsInputFails) {
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    testing::TempFile release("release");
    std::FILE* made = std::fopen(release.Path().c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ASSERT_TRUE(WriteAll(*set, testing::Script("close-input " + release.Path())));
    uint8_t rest[64];
    while (ReadAll(*set, rest, 1)) {
    }
    // The server has ended: its output is closed, so is its input.
    const std::vector<uint8_t> bytes(4096, 0x55);
    uint32_t written = 1;
    EXPECT_FALSE(WriteToPipe(set->writePipe, bytes.data(), static_cast<uint32_t>(bytes.size()), written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(WriteAll(*set, bytes));
}

// The reader's end closed makes a server that is blocked writing fail, so it
// can end and the release does not wait for ever.
TEST(ProcessHandleSetTest, ClosingReadPipeUnblocksAWritingServer) {
    auto set = Launch(ServerCommandLine());
    ASSERT_TRUE(set);
    ASSERT_TRUE(WriteAll(*set, testing::Script("flood")));
    uint8_t some[16];
    ASSERT_TRUE(ReadAll(*set, some, sizeof some));
    set->CloseReadPipe();
    EXPECT_EQ(set->readPipe, nullptr);
    // The server never reads its input again: only the failed write can end
    // it, and the release returns once it has ended.
    set.Release();
}

std::string CopyForAnyUser(const testing::TempFile& folder) {
    std::filesystem::create_directories(folder.Path());
    std::filesystem::permissions(
        folder.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                           std::filesystem::perms::others_exec);
    const std::filesystem::path from = testing::TestProgramPath("mrdp-test-server");
    const std::filesystem::path to = std::filesystem::path(folder.Path()) / from.filename();
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
    return to.string();
}

// One test for the whole asUser path: the session that it finds is a property
// of the machine, which tests running at the same time must not change under
// each other.
//
// Without a session nothing is launched. With one (explorer.exe under Wine, a
// desktop, or a stand-in made here as root on Linux) the server runs as the
// session's owner, with its user, group and supplementary groups and with the
// session process's environment, not the host's.
TEST(ExcuteExAsUserTest, LaunchFollowsTheInteractiveSession) {
    bool checked = false;
    if (!testing::InteractiveSessionPresent()) {
        SCOPED_TRACE("no session");
        testing::TempFile record("record");
        EXPECT_FALSE(ExcuteEx(ServerCommandLine({"--record", record.Path()}).c_str(), true));
        EXPECT_FALSE(record.Exists());
        checked = true;
    }

    testing::TempFile folder("session");
    std::string program = testing::TestProgramPath("mrdp-test-server");
    std::unique_ptr<testing::SessionProcess> session;
    const std::string mark = "mark-" + std::to_string(std::hash<std::string>{}(folder.Path()));
    std::string whyNot;
    if (!testing::InteractiveSessionPresent()) {
        program = CopyForAnyUser(folder);
        session = testing::SessionProcess::Start(
            program, {"DISPLAY=:77", "MRDP_SESSION_MARK=" + mark, "PATH=/usr/bin:/bin"}, whyNot);
        if (!session) {
            if (!checked) {
                GTEST_SKIP() << whyNot;
            }
            return;
        }
    }

    SCOPED_TRACE("in the session");
    auto set = Launch(testing::CommandLineOf(program, {"x y", "z"}), true);
    ASSERT_TRUE(set);
    EXPECT_EQ(Ask(*set, "args 4"), std::string("x y") + '\0' + "z" + '\0');
    if (!session) {
        return;  // a session of the machine: its identity is not ours to know
    }
    const std::string id = std::to_string(session->Uid());
    const std::string gid = std::to_string(session->Gid());
    EXPECT_EQ(Ask(*set, "grep 4 /proc/self/status Uid:"),
              "Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n");
    EXPECT_EQ(Ask(*set, "grep 4 /proc/self/status Gid:"),
              "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n");
    const auto groups = Ask(*set, "grep 4 /proc/self/status Groups:");
    ASSERT_TRUE(groups);
    std::istringstream listed(groups->substr(groups->find(':') + 1));
    std::vector<unsigned> groupIds;
    for (unsigned group = 0; listed >> group;) {
        groupIds.push_back(group);
    }
    EXPECT_EQ(groupIds, session->Groups()) << *groups;
    EXPECT_EQ(Ask(*set, "env 4 MRDP_SESSION_MARK"), "=" + mark);
    EXPECT_EQ(Ask(*set, "env 4 DISPLAY"), "=:77");
}

}  // namespace
}  // namespace mirel_rdp::platform
