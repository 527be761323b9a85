#include "support/environment_variable.h"

#include <cstdlib>

namespace mirel_rdp::test_support {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
    : name(std::move(name)) {
    if (const char* old = std::getenv(this->name.c_str())) {
        previous = old;
    }
    SetProcessEnvironmentVariable(this->name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    SetProcessEnvironmentVariable(name, previous);
}

}  // namespace mirel_rdp::test_support
