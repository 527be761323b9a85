#pragma once

#include <string>
#include <vector>

namespace mirel_rdp::platform {

// Splits a command line into the arguments that a program built with the
// Microsoft C runtime sees in its argv, so that one command line names the
// same program and arguments on every platform.
//
// The first item, the program name, ends at the first blank (space or tab)
// outside double quotes; quotes only group there and backslashes are plain.
// A line that starts with a blank therefore has an empty program name.
// Every later argument ends at a blank outside quotes; a double quote starts
// or ends a quoted part, and inside one a doubled quote stands for one
// literal quote; backslashes are literal unless a run of them precedes a
// quote: 2n backslashes give n and the quote groups, 2n+1 give n and a
// literal quote. An unterminated quote runs to the end of the line. The
// rules only look at ASCII bytes, so UTF-8 text passes through unchanged.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace mirel_rdp::platform
