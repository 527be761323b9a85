#pragma once

#include <string>

namespace mirel_rdp::platform {

// SystemErrorText in the given language (a LANGID; 0: the system's choice).
std::string SystemErrorTextIn(unsigned long code, unsigned short language);

// Sets `reason` to the step that just failed and GetLastError's text
// (StepFailed), and answers false, for a launch step to return.
bool LastStepFailed(const char* step, std::string& reason);

// A wide text of the system (a path, a message) as UTF-8.
std::string WideToUtf8(const std::wstring& text);

}  // namespace mirel_rdp::platform
