/*
 * Changes the environment through the C library, so a later getenv in this process sees it.
 */
#include <cstdlib>

#include "support/environment_variable.h"

namespace mirel_rdp::test_support {

void SetProcessEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace mirel_rdp::test_support
