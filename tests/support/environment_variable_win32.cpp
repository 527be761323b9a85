#include <windows.h>

#include "platform/utf8.h"
#include "support/environment_variable.h"

namespace mirel_rdp::test_support {

// The process's own block, as a host sets it; the C runtime's copy, which
// getenv reads, does not see the change.
void SetProcessEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    const std::u16string wideName = platform::Utf8ToUtf16Lenient(name.c_str());
    const std::u16string wideValue = platform::Utf8ToUtf16Lenient(value ? value->c_str() : "");
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wideName.c_str()),
                            value ? reinterpret_cast<const wchar_t*>(wideValue.c_str()) : nullptr);
}

}  // namespace mirel_rdp::test_support
