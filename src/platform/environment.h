#pragma once

#include <cstddef>

namespace mirel_rdp::platform {

// The process's environment variable `name` (ASCII) as UTF-8 text in
// `value`, which holds `size` bytes with the terminating zero; false when it
// is not set. A value that does not fit is cut and ends with "...". Windows
// reads the process's own block (GetEnvironmentVariableW), which is what a
// host's SetEnvironmentVariableW changes; the C runtime's copy that getenv
// reads does not see such a change.
bool ReadEnvironmentVariable(const char* name, char* value, size_t size) noexcept;

}  // namespace mirel_rdp::platform
