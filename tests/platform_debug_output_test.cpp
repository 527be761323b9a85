/*
 * Writes text with WriteDebugText while a DebugOutputCapture runs and checks what Finish hands
 * back, so the capture has to start before the first write.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "support/debug_output_capture.h"

namespace mirel_rdp::platform {
namespace {

TEST(DebugOutputTest, EachTextArrivesWholeAndInOrder) {
    auto capture = test_support::DebugOutputCapture::Start();
    WriteDebugText("<mirel_rdp>[MirelRdpClient] first\n");
    WriteDebugText("<mirel_rdp>[MirelRdpClient] second\n");
    EXPECT_EQ(capture->Finish(), "<mirel_rdp>[MirelRdpClient] first\n<mirel_rdp>[MirelRdpClient] second\n");
}

// Stray and cut-off bytes and a character beyond U+FFFF neither throw nor
// swallow the text around them.
TEST(DebugOutputTest, MalformedUtf8AndAstralCharactersKeepTheTextAroundThem) {
    auto capture = test_support::DebugOutputCapture::Start();
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, b and
    // c would join the escapes before them.
    WriteDebugText(
        "a\x80"
        "b\xF0\x9F\x98\x80"
        "c\xE2\x82");
    const std::string written = capture->Finish();
    const size_t a = written.find('a');
    const size_t b = written.find('b');
    const size_t c = written.find('c');
    ASSERT_NE(a, std::string::npos) << written;
    ASSERT_NE(b, std::string::npos) << written;
    ASSERT_NE(c, std::string::npos) << written;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Adjacent letters would differ by 1, so a larger gap shows that something was written between
    // them.
    EXPECT_GT(b - a, 1u) << "the stray byte must leave a mark";
    EXPECT_GT(c - b, 1u) << "the character beyond U+FFFF must leave a mark";
}

}  // namespace
}  // namespace mirel_rdp::platform
