/*
 * Replaces a variable while the object lives; if the first read yields nothing, `previous` stays
 * empty and the destructor unsets the variable.
 */
#include "support/environment_variable.h"

#include "platform/environment.h"

namespace mirel_rdp::test_support {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
    : name(std::move(name)) {
    char old[4096];
    // `this->name` is needed: the parameter has been moved from.
    if (platform::ReadEnvironmentVariable(this->name.c_str(), old, sizeof old)) {
        previous = old;
    }
    SetProcessEnvironmentVariable(this->name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    SetProcessEnvironmentVariable(name, previous);
}

}  // namespace mirel_rdp::test_support
