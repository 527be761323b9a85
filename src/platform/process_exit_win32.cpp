#include <windows.h>

#include <atomic>

#include "platform/process_exit.h"

namespace mirel_rdp::platform {

// Set once by the loader's thread in DllMain; read by whichever thread runs
// the static destructors after it (the same one).
static std::atomic<bool> processExiting{false};

bool ProcessIsExiting() {
    return processExiting.load();
}

}  // namespace mirel_rdp::platform

// The DLL's entry: mingw-w64's start-up code calls it on DLL_PROCESS_DETACH
// before it runs the DLL's static destructors. In a program that links the
// library statically nothing calls it, and the process never counts as
// exiting.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        mirel_rdp::platform::processExiting = true;
    }
    return TRUE;
}
