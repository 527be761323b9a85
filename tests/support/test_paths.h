#pragma once

#include <string>

namespace mirel_rdp::test_support {

// Full path of a program of tests/support built with the tests, by its target
// name ("mrdp-test-server"), with the platform's executable suffix.
std::string TestProgramPath(const std::string& name);

}  // namespace mirel_rdp::test_support
