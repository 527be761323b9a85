/*
 * Gives the expected texts by passing the errno values ENOENT and EILSEQ to the platform's
 * SystemErrorText.
 */
#include <cerrno>

#include "platform/system_error_text.h"
#include "support/system_error_texts.h"

namespace mirel_rdp::test_support {

std::string NoSuchFileText() {
    return platform::SystemErrorText(ENOENT);
}

std::string InvalidCharacterText() {
    return platform::SystemErrorText(EILSEQ);
}

}  // namespace mirel_rdp::test_support
