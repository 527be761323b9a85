#pragma once

#include <string>

namespace demo {

// The command line that starts the sample server program with its inbox,
// quoted by the rules that the library splits command lines by, so that
// paths with blanks or quotes arrive as they are.
std::string ServerCommandLine(const std::string& serverPath, const std::string& inbox);

}  // namespace demo
