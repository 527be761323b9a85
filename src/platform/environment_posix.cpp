/*
 * Reads a variable through getenv and copies it into the caller's buffer.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace mirel_rdp::platform {

bool ReadEnvironmentVariable(const char* name, char* value, size_t size) noexcept {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return false;
    }
    if (std::strlen(text) < size) {
        std::memcpy(value, text, std::strlen(text) + 1);
    } else {
        // With size 8, four bytes of text, three dots and the zero fill the buffer.
        std::snprintf(value, size, "%.*s...", static_cast<int>(size) - 4, text);
    }
    return true;
}

}  // namespace mirel_rdp::platform
