#include <cstdlib>

#include "support/environment_variable.h"

namespace mirel_rdp::test_support {

// The C runtime's copy of the environment, which getenv reads; an empty
// value removes the variable.
void SetProcessEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace mirel_rdp::test_support
