/*
 * Joins directory, slash, name and suffix without checking that the program exists.
 */
#include "support/test_paths.h"

namespace mirel_rdp::test_support {

std::string TestProgramPath(const std::string& name) {
    return std::string(MIREL_RDP_TEST_PROGRAM_DIR) + "/" + name + MIREL_RDP_TEST_PROGRAM_SUFFIX;
}

}  // namespace mirel_rdp::test_support
