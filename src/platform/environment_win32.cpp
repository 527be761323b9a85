#include <windows.h>

#include <cstring>
#include <string>

#include "platform/environment.h"

namespace mirel_rdp::platform {

namespace {

// Enough for any value that the library reads; a longer one is fetched in
// a buffer of its size.
constexpr DWORD WideValueSize = 256;
constexpr size_t NameSize = 64;

}  // namespace

bool ReadEnvironmentVariable(const char* name, char* value, size_t size) noexcept {
    wchar_t wideName[NameSize] = {};
    for (size_t i = 0; name[i] != '\0' && i + 1 < NameSize; ++i) {
        wideName[i] = static_cast<unsigned char>(name[i]);
    }
    wchar_t shortValue[WideValueSize];
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName, shortValue, WideValueSize);
    // 0 is also the length of a variable set to the empty text.
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return false;
    }
    // Longer than the buffer: the answer is the size it needs, and the
    // buffer holds nothing of it. Only such a value costs an allocation.
    std::wstring longValue;
    const wchar_t* wide = shortValue;
    if (length >= WideValueSize) {
        try {
            longValue.resize(length);
            length = GetEnvironmentVariableW(wideName, longValue.data(), length);
        } catch (...) {
            length = 0;
        }
        wide = longValue.c_str();
        if (length >= longValue.size()) {
            length = 0;
        }
    }
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), value,
                                               static_cast<int>(size) - 1, nullptr, nullptr);
    if (utf8Length > 0 || length == 0) {
        value[utf8Length] = '\0';
        return true;
    }
    // Too long for `value`: what fits of a conversion cut to its room.
    const int room = static_cast<int>(size) - 4;
    int units = room < static_cast<int>(length) ? room : static_cast<int>(length);
    int written = 0;
    while (units > 0 &&
           (written = WideCharToMultiByte(CP_UTF8, 0, wide, units, value, room, nullptr, nullptr)) == 0) {
        --units;
    }
    std::memcpy(value + written, "...", 4);
    return true;
}

}  // namespace mirel_rdp::platform
