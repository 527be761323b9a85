#include "support/foreign_error_text.h"

namespace mirel_rdp::test_support {

// strerror_r answers in the C library's own encoding, with no language to
// choose per call.
bool ForeignErrorText(std::u16string&, std::string&) {
    return false;
}

}  // namespace mirel_rdp::test_support
