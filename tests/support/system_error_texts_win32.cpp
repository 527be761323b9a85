#include <windows.h>

#include "platform/system_error_text.h"
#include "support/system_error_texts.h"

namespace mirel_rdp::test_support {

std::string NoSuchFileText() {
    return platform::SystemErrorText(ERROR_FILE_NOT_FOUND);
}

std::string InvalidCharacterText() {
    return platform::SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace mirel_rdp::test_support
