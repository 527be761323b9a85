#pragma once

#include <string>

namespace mirel_rdp::test_support {

// What a failed launch gives as its reason, in this system's own words, for
// the failures that the tests provoke: a program that does not exist, and a
// command line that is not valid UTF-8.
std::string NoSuchFileText();
std::string InvalidCharacterText();

}  // namespace mirel_rdp::test_support
