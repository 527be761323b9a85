#pragma once

#include <string>

namespace mirel_rdp::platform {

// SystemErrorText in the given language (a LANGID; 0: the system's choice).
std::string SystemErrorTextIn(unsigned long code, unsigned short language);

}  // namespace mirel_rdp::platform
