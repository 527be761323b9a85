#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "protocol/byte_order.h"
#include "support/leaky_pipe.h"
#include "support/server_fixture.h"
#include "support/session_process.h"

namespace mirel_rdp::platform {
namespace {

bool Transfer(ProcessHandleSet& set, uint8_t* into, uint32_t size) {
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
    const std::vector<uint8_t> script = test_support::Script(command);
    for (uint32_t done = 0; done < script.size();) {
        uint32_t written = 0;
        if (!WriteToPipe(set.writePipe, script.data() + done, static_cast<uint32_t>(script.size() - done),
                         written)) {
            return std::nullopt;
        }
        done += written;
    }
    std::vector<uint8_t> reply(16);
    if (!Transfer(set, reply.data(), 16)) {
        return std::nullopt;
    }
    const int32_t length = wire::ReadI32(reply.data() + 4);
    if (length < 16) {
        return std::nullopt;
    }
    reply.resize(static_cast<size_t>(length));
    if (!Transfer(set, reply.data() + 16, static_cast<uint32_t>(length - 16))) {
        return std::nullopt;
    }
    return test_support::BodyText(reply);
}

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

}  // namespace
}  // namespace mirel_rdp::platform
