/*
 * Wraps dlopen, dlsym and dlclose, and names the library and factory symbol that tests load.
 */
#include <dlfcn.h>

#include "support/shared_library.h"

namespace mirel_rdp::test_support {

LoadedLibrary::LoadedLibrary(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
    }
}

LoadedLibrary::~LoadedLibrary() {
    if (module) {
        dlclose(module);
    }
}

void* LoadedLibrary::Symbol(const char* name) const {
    return module ? dlsym(module, name) : nullptr;
}

std::string SharedLibraryPath() {
    return MIREL_RDP_SHARED_LIBRARY_PATH;
}

std::vector<std::string> ExportedFactoryNames() {
    return {"_ZN9mirel_rdp11IMRDPClient9createNewEPNS_19IMRDPClientObserverE"};
}

}  // namespace mirel_rdp::test_support
