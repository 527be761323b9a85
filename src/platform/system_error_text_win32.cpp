#include "platform/system_error_text_win32.h"

#include <windows.h>

#include <string>

#include "platform/system_error_text.h"

namespace mirel_rdp::platform {

namespace {

// The texts go into UTF-8 log lines; the wide text is the system's own in
// every language, where the narrow one would be in the ANSI code page.
std::string ToUtf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

bool LastStepFailed(const char* step, std::string& reason) {
    reason = StepFailed(step, GetLastError());
    return false;
}

std::string WideToUtf8(const std::wstring& text) {
    return text.empty() ? std::string() : ToUtf8(text.c_str(), static_cast<int>(text.size()));
}

std::string SystemErrorTextIn(unsigned long code, unsigned short language) {
    wchar_t buffer[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  language, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    // The system's texts end in "\r\n", which would break the log line.
    while (length > 0 &&
           (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
        --length;
    }
    const std::string text = length > 0 ? ToUtf8(buffer, static_cast<int>(length)) : std::string();
    if (text.empty()) {
        return "error " + std::to_string(code);
    }
    return text;
}

std::string SystemErrorText(unsigned long code) {
    return SystemErrorTextIn(code, 0);
}

}  // namespace mirel_rdp::platform
