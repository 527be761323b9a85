/*
 * Sets one variable through ScopedEnvironmentVariable and reads it back with
 * ReadEnvironmentVariable into a 16-byte buffer, for a value that fits, an absent one, one too
 * long and one outside ASCII.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "support/environment_variable.h"

namespace mirel_rdp::platform {
namespace {

using test_support::ScopedEnvironmentVariable;

constexpr char Name[] = "MRDP_ENVIRONMENT_TEST";

// The setter is the platform's own process-wide call (SetEnvironmentVariableW
// on Windows), which a host uses and the C runtime's copy does not follow.
TEST(ReadEnvironmentVariableTest, SeesWhatTheProcessSetWithThePlatformsOwnCall) {
    ScopedEnvironmentVariable set(Name, "3");
    // The preset text makes a read that reports success without filling the buffer fail the
    // comparison.
    char value[16] = "unchanged";
    ASSERT_TRUE(ReadEnvironmentVariable(Name, value, sizeof value));
    EXPECT_STREQ(value, "3");
}

TEST(ReadEnvironmentVariableTest, UnsetVariableIsNotThere) {
    ScopedEnvironmentVariable unset(Name, std::nullopt);
    char value[16] = "unchanged";
    EXPECT_FALSE(ReadEnvironmentVariable(Name, value, sizeof value));
}

TEST(ReadEnvironmentVariableTest, ValueThatDoesNotFitIsCutAndMarked) {
    ScopedEnvironmentVariable set(Name, std::string(300, '7'));
    char value[16] = "";
    ASSERT_TRUE(ReadEnvironmentVariable(Name, value, sizeof value));
    // Twelve digits, three dots and the terminating zero fill the 16 bytes exactly.
    EXPECT_EQ(std::string(value), std::string(12, '7') + "...");
}

TEST(ReadEnvironmentVariableTest, NonAsciiValueComesBackAsUtf8) {
    // Each \xc3\xa9 is one character in two bytes, so five bytes must come back.
    ScopedEnvironmentVariable set(Name, "\xc3\xa9t\xc3\xa9");
    char value[16] = "";
    ASSERT_TRUE(ReadEnvironmentVariable(Name, value, sizeof value));
    EXPECT_STREQ(value, "\xc3\xa9t\xc3\xa9");
}

}  // namespace
}  // namespace mirel_rdp::platform
