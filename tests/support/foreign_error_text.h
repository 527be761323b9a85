#pragma once

#include <string>

namespace mirel_rdp::test_support {

// A system error text in a language whose letters are not all ASCII: the
// system's own UTF-16 text, and SystemErrorText's UTF-8 for the same code
// and language. False where the platform offers no such language.
bool ForeignErrorText(std::u16string& system, std::string& converted);

}  // namespace mirel_rdp::test_support
