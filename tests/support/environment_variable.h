#pragma once

#include <optional>
#include <string>

namespace mirel_rdp::test_support {

// Sets an environment variable of this process for the life of the object
// (unset when `value` holds none) and puts the previous state back after.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable();

private:
    std::string name;
    std::optional<std::string> previous;
};

// The platform's own call; no value unsets.
void SetProcessEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace mirel_rdp::test_support
