#include <windows.h>

#include "platform/system_error_text.h"
#include "support/system_error_texts.h"

namespace mirel_rdp::test_support {

// The launch names the call that failed.
std::string NoSuchFileText() {
    return platform::StepFailed("CreateProcessW", ERROR_FILE_NOT_FOUND);
}

std::string InvalidCharacterText() {
    return platform::SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace mirel_rdp::test_support
