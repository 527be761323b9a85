#include <gtest/gtest.h>

#include <string>

#include "platform/system_error_text.h"
#include "platform/utf8.h"
#include "support/foreign_error_text.h"

namespace mirel_rdp::platform {
namespace {

// Log lines are UTF-8: a text in a language beyond ASCII reaches them as
// the UTF-8 of exactly what the system wrote, checked by our strict decoder.
TEST(SystemErrorTextTest, NonAsciiTextIsTheUtf8OfTheSystemsOwn) {
    std::u16string system;
    std::string converted;
    if (!test_support::ForeignErrorText(system, converted)) {
        GTEST_SKIP() << "the system offers no error text beyond ASCII here";
    }
    std::u16string decoded;
    ASSERT_TRUE(DecodeCommandLine(converted.c_str(), decoded)) << converted;
    EXPECT_EQ(decoded, system);
    EXPECT_NE(converted.size(), system.size()) << "no letter took more than one byte";
}

// Error 2 is a missing file on both platforms.
TEST(SystemErrorTextTest, TextEndsWithoutALineBreak) {
    const std::string text = SystemErrorText(2);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), ' ');
}

}  // namespace
}  // namespace mirel_rdp::platform
