/*
 * Checks how a command line is cut into a program name and arguments, from two sides. A table of
 * lines with their expected pieces drives one parameterized test, so a broken rule fails under its
 * own case name. A second test goes the other way: it quotes awkward arguments, joins them into a
 * line and expects the splitting to return them unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "support/server_fixture.h"

namespace mirel_rdp::platform {
namespace {

struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase; without it a failure would dump the raw bytes of the struct.
void PrintTo(const SplitCase& value, std::ostream* out) {
    *out << value.name;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArgumentsOfTheMicrosoftRuntime) {
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().arguments);
}

// The first piece follows rules of its own: a backslash before a quote is plain there, so `"a\"b
// c` gives `a\b` and `c`. In later pieces, 2n backslashes before a quote give n and the quote
// groups, while 2n+1 give n and a literal quote: `a\\\"b` becomes `a\"b`.
const SplitCase splitCases[] = {
    {"Empty", "", {}},
    {"ProgramOnly", "prog", {"prog"}},
    {"BlanksSeparate", "prog a\tb   c  ", {"prog", "a", "b", "c"}},
    {"LeadingBlankMeansEmptyProgram", " prog a", {"", "prog", "a"}},
    {"QuotedProgramWithSpace", "\"C:\\Program Files\\s.exe\" x", {"C:\\Program Files\\s.exe", "x"}},
    {"ProgramQuotesOnlyGroup", "pr\"o g\"ram x", {"pro gram", "x"}},
    {"ProgramBackslashBeforeQuoteIsPlain", "\"a\\\"b c", {"a\\b", "c"}},
    {"QuotesGroupBlanks", "prog \"a b\" c", {"prog", "a b", "c"}},
    {"QuotedPartInsideArgument", "prog a\"b c\"d", {"prog", "ab cd"}},
    {"EmptyQuotedArgument", "prog \"\"", {"prog", ""}},
    {"SeveralEmptyArguments", "prog \"\" \"\" x", {"prog", "", "", "x"}},
    {"BackslashesAloneAreLiteral", "prog a\\\\b c\\", {"prog", "a\\\\b", "c\\"}},
    {"OddBackslashesEscapeQuote", "prog a\\\"b", {"prog", "a\"b"}},
    {"ThreeBackslashesAndQuote", "prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    {"EvenBackslashesThenGroupingQuote", "prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"TrailingBackslashesInQuotes", "prog \"a\\\\\" b", {"prog", "a\\", "b"}},
    {"DoubledQuoteInsideQuotesIsLiteral", "prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},
    {"UnterminatedQuoteRunsToEnd", "prog \"a b", {"prog", "a b"}},
    {"Utf8PassesThrough",
     "prog \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
     {"prog", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"}},
};

// The name becomes the test's suffix, so each must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The quoting that the tests use to build command lines gives every argument
// back unchanged.
TEST(QuoteArgumentTest, RoundTripsThroughTheSplitting) {
    // Each is hard to quote: an empty one must still leave a piece, and a final backslash must not
    // escape a closing quote.
    const std::vector<std::string> arguments = {"",      "plain",    "two words", "a\"b",
                                                "end\\", "x\\\\\"y", "\t",        "\\\\"};
    // A plain program name goes first because the first piece does not treat backslashes as
    // escapes.
    std::string line = "prog";
    for (const std::string& argument : arguments) {
        line += " " + test_support::QuoteArgument(argument);
    }
    std::vector<std::string> expected = {"prog"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(SplitCommandLine(line), expected);
}

}  // namespace
}  // namespace mirel_rdp::platform
