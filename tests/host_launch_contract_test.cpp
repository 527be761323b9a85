// What a host relies on when it names its server program in StartServer:
// no shell sees the command line, and a plain launch starts in the host's
// current folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace mirel_rdp {
namespace {

using test_support::ClientUnderTest;
using test_support::ObservedState;
using test_support::RecordingHostObserver;
using test_support::Script;
using test_support::ServerCommandLine;
using test_support::SplitAtZeros;

constexpr int ReportChannel = 4;

// Starts the test server with this command line and asks it for `script`'s
// reply; the client is stopped before it returns.
std::optional<std::string> AskServer(const std::string& commandLine, const std::string& script) {
    RecordingHostObserver observer;
    ClientUnderTest client(&observer);
    client->StartServer(commandLine.c_str(), false);
    if (!observer.WaitUntil([](const ObservedState& s) { return s.starts == 1; })) {
        return std::nullopt;
    }
    client.Send(Script(script));
    size_t seen = 0;
    std::optional<std::string> reply = observer.WaitForReply(ReportChannel, seen);
    client->StopServer();
    return reply;
}

struct ShellCase {
    const char* name;
    std::string arguments;  // appended to the quoted program
    std::vector<std::string> expected;
};

void PrintTo(const ShellCase& value, std::ostream* out) {
    *out << value.name;
}

class NoShellTest : public ::testing::TestWithParam<ShellCase> {};

TEST_P(NoShellTest, ServerReceivesWhatAShellWouldHaveInterpretedAsItStands) {
    const std::optional<std::string> reply = AskServer(ServerCommandLine() + GetParam().arguments, "args 4");
    ASSERT_TRUE(reply);
    EXPECT_EQ(SplitAtZeros(*reply), GetParam().expected);
}

const ShellCase shellCases[] = {
    {"SingleQuotesAreOrdinaryCharacters", " 'a b' ''", {"'a", "b'", "''"}},
    {"DollarIsNotExpanded", " $HOME ${PATH} $(id)", {"$HOME", "${PATH}", "$(id)"}},
    {"NoWildcardsAndNoHomeFolderTilde", " * ?.txt ~ ~/x", {"*", "?.txt", "~", "~/x"}},
    {"NoSeparatorsPipesOrRedirections", " a;b | c > d && e", {"a;b", "|", "c", ">", "d", "&&", "e"}},
    {"DoubleQuotesGroupAndBackslashQuoteIsAQuote", " \"a b\" \\\"c\\\"", {"a b", "\"c\""}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoShellTest, ::testing::ValuesIn(shellCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The test process's current folder for the scope, restored at its end.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder) : before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() { std::filesystem::current_path(before); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    const std::filesystem::path before;
};

// A relative path in the server program, such as the sample server's
// default inbox, is taken from the folder that the host was in.
TEST(LaunchFolderTest, PlainLaunchStartsInTheHostsCurrentFolder) {
    test_support::TempFile folder("launch-folder");
    std::filesystem::create_directories(folder.Path());
    std::ofstream(std::filesystem::path(folder.Path()) / "mrdp-folder-mark") << "mark of the host's folder\n";
    const CurrentFolder inFolder(folder.Path());
    EXPECT_EQ(AskServer(ServerCommandLine(), "grep 4 mrdp-folder-mark mark"), "mark of the host's folder\n");
}

}  // namespace
}  // namespace mirel_rdp
