/*
 * Runs two UTF-8 to UTF-16 conversions over tables of byte strings. DecodeCommandLine reports
 * malformed input through its result, so its rows carry a flag and the text is compared only where
 * decoding should succeed. Utf8ToUtf16Lenient returns just the text, with U+FFFD standing in for
 * what it could not decode. Both are given zero-terminated strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

namespace mirel_rdp::platform {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::u16string expected;
};

void PrintTo(const DecodeCase& value, std::ostream* out) {
    *out << value.name;
}

class CommandLineDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CommandLineDecodeTest, DecodesOrRejects) {
    const DecodeCase& c = GetParam();
    std::u16string out;
    EXPECT_EQ(DecodeCommandLine(c.bytes.c_str(), out), c.ok);
    if (c.ok) {
        EXPECT_EQ(out, c.expected);
    }
}

// The overlong row fixes that a longer form than needed is accepted: C0 80 decodes to code unit 0,
// and the explicit length 2 keeps that zero in the expected string. F4 90 80 80 works out to
// 0x110000, one past the last code point, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineDecodeTest,
    ::testing::Values(
        DecodeCase{"Ascii", "server.exe -x", true, u"server.exe -x"},
        DecodeCase{"Empty", "", true, u""},
        DecodeCase{"TwoByte", "caf\xC3\xA9", true, u"caf\u00E9"},
        DecodeCase{"ThreeByte", "\xE2\x82\xAC", true, u"\u20AC"},
        // Above U+FFFF the server must receive the character itself.
        DecodeCase{"FourByteBecomesSurrogatePair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        DecodeCase{"OverlongIsNotRejected", "\xC0\x80x", true, std::u16string(u"\0x", 2)},
        DecodeCase{"StrayContinuation", "a\x80", false, u""},
        DecodeCase{"MissingContinuation", "\xC3x", false, u""},
        DecodeCase{"CutOffAtTheEnd", "\xE2\x82", false, u""},
        DecodeCase{"AboveTheUnicodeRange", "\xF4\x90\x80\x80", false, u""},
        DecodeCase{"FiveByteFormAboveRange", "\xF8\x88\x80\x80\x80", false, u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LenientCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

void PrintTo(const LenientCase& value, std::ostream* out) {
    *out << value.name;
}

class LenientConversionTest : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientConversionTest, ConvertsWithReplacementCharacters) {
    EXPECT_EQ(Utf8ToUtf16Lenient(GetParam().bytes.c_str()), GetParam().expected);
}

// The number of U+FFFD matters: the cut-off E2 82 and the surrogate ED A0 80 each give one for the
// whole sequence, while the overlong C0 AF gives one per byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientConversionTest,
    ::testing::Values(LenientCase{"Valid", "<mirel_rdp>\xC3\xA9\n", u"<mirel_rdp>\u00E9\n"},
                      LenientCase{"SupplementaryPlane", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      LenientCase{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
                      LenientCase{"CutOffAtTheEnd", "ab\xE2\x82", u"ab\uFFFD"},
                      LenientCase{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      LenientCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD"},
                      LenientCase{"InvalidLead", "\xFF!", u"\uFFFD!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel_rdp::platform
