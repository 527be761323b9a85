#include <windows.h>

#include <string>

#include "platform/system_error_text.h"

namespace mirel_rdp::platform {

std::string SystemErrorText(unsigned long code) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, buffer, sizeof buffer, nullptr);
    // The system's texts end in "\r\n", which would break the log line.
    while (length > 0 &&
           (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        return "error " + std::to_string(code);
    }
    return std::string(buffer, length);
}

}  // namespace mirel_rdp::platform
