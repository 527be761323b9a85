#include <cstring>
#include <string>

#include "platform/system_error_text.h"

namespace mirel_rdp::platform {

// glibc's strerror_r answers a pointer, to its own table or to the buffer,
// and never fails; unlike strerror it is safe on the launching worker thread.
std::string SystemErrorText(unsigned long code) {
    char buffer[256];
    return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

}  // namespace mirel_rdp::platform
