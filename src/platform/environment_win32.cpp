#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/environment.h"

namespace mirel_rdp::platform {

namespace {

constexpr DWORD WideValueSize = 256;
constexpr size_t NameSize = 64;

}  // namespace

bool ReadEnvironmentVariable(const char* name, char* value, size_t size) noexcept {
    wchar_t wideName[NameSize] = {};
    for (size_t i = 0; name[i] != '\0' && i + 1 < NameSize; ++i) {
        wideName[i] = static_cast<unsigned char>(name[i]);
    }
    wchar_t wide[WideValueSize];
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wideName, wide, WideValueSize);
    // 0 is also the length of a variable set to the empty text.
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return false;
    }
    // Longer than the buffer: the answer is the size it needs, and the
    // first part of it stands for the whole.
    const bool longer = length >= WideValueSize;
    const int wideLength = static_cast<int>(longer ? WideValueSize - 1 : length);
    char utf8[WideValueSize * 3 + 1];
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8, sizeof utf8 - 1, nullptr, nullptr);
    utf8[written] = '\0';
    if (!longer && static_cast<size_t>(written) < size) {
        std::memcpy(value, utf8, static_cast<size_t>(written) + 1);
    } else {
        std::snprintf(value, size, "%.*s...", static_cast<int>(size) - 4, utf8);
    }
    return true;
}

}  // namespace mirel_rdp::platform
