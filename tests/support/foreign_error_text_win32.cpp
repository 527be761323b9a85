/*
 * Looks for a language in which the system's text for ERROR_ACCESS_DENIED is not pure ASCII, and
 * hands back that text with the platform code's conversion of the same message.
 */
#include <windows.h>

#include "platform/system_error_text_win32.h"
#include "support/foreign_error_text.h"

namespace mirel_rdp::test_support {

bool ForeignErrorText(std::u16string& system, std::string& converted) {
    const LANGID languages[] = {
        MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT),
        MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)};
    for (const LANGID language : languages) {
        wchar_t text[512];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      ERROR_ACCESS_DENIED, language, text, 512, nullptr);
        // System messages end in a line break, which is cut off here along with trailing blanks.
        while (length > 0 &&
               (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
            --length;
        }
        system.assign(text, text + length);
        bool ascii = true;
        for (const char16_t unit : system) {
            ascii = ascii && unit < 0x80;
        }
        // Length 0 means the system gave no text in this language, and pure ASCII would not
        // exercise the conversion; either way the next language is tried.
        if (length > 0 && !ascii) {
            converted = platform::SystemErrorTextIn(ERROR_ACCESS_DENIED, language);
            return true;
        }
    }
    return false;
}

}  // namespace mirel_rdp::test_support
