#include "platform/debug_output.h"

#include <windows.h>

#include <string>

#include "platform/utf8.h"

namespace mirel_rdp::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The conversion allocates; a line that cannot be converted for lack of
// memory is lost rather than thrown into the caller's log call.
void WriteDebugText(const char* utf8) noexcept {
    if (!utf8) {
        return;
    }
    try {
        const std::u16string text = Utf8ToUtf16Lenient(utf8);
        const std::wstring wide(text.begin(), text.end());
        OutputDebugStringW(wide.c_str());
    } catch (...) {
    }
}

}  // namespace mirel_rdp::platform
