/*
 * Wraps LoadLibrary, GetProcAddress and FreeLibrary, and names the library and factory symbols
 * that tests load.
 */
#include <windows.h>

#include "support/shared_library.h"

namespace mirel_rdp::test_support {

LoadedLibrary::LoadedLibrary(const std::string& path) {
    module = LoadLibraryA(path.c_str());
    if (!module) {
        // The code is the thread's last error, so it is read straight after the failed load.
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
}

LoadedLibrary::~LoadedLibrary() {
    if (module) {
        FreeLibrary(static_cast<HMODULE>(module));
    }
}

void* LoadedLibrary::Symbol(const char* name) const {
    if (!module) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::string SharedLibraryPath() {
    return MIREL_RDP_SHARED_LIBRARY_PATH;
}

std::vector<std::string> ExportedFactoryNames() {
    // The first name follows the Itanium C++ ABI, the second MSVC's decoration for 64-bit code.
    return {"_ZN9mirel_rdp11IMRDPClient9createNewEPNS_19IMRDPClientObserverE",
            "?createNew@IMRDPClient@mirel_rdp@@SAPEAV12@PEAVIMRDPClientObserver@2@@Z"};
}

}  // namespace mirel_rdp::test_support
