// The one place where the library catches what its own C++ runtime cannot:
// an MSVC-built host's exception passes through GCC's frames unseen (its
// handlers neither catch it nor run their cleanups), so the frame below is
// given a structured handler of its own through mingw-w64's __try1, which
// names a filter for the system's __C_specific_handler.
#include <excpt.h>
#include <windows.h>

#include "platform/foreign_exception.h"

namespace mirel_rdp::platform {

namespace {

constexpr DWORD MsvcCxxException = 0xE06D7363;

// Set by the filter on the thread whose exception it stops; read by the
// same thread right after the landing.
thread_local bool foreignStopped = false;

}  // namespace

}  // namespace mirel_rdp::platform

// Called by __C_specific_handler in the search for a handler: only a C++
// exception of MSVC's runtime is taken. Faults and every other code go on to
// the frames above.
extern "C" LONG MirelRdpStopForeignException(EXCEPTION_POINTERS* exception, void*) {
    if (exception->ExceptionRecord->ExceptionCode != mirel_rdp::platform::MsvcCxxException) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    mirel_rdp::platform::foreignStopped = true;
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace mirel_rdp::platform {

// Not inlined: the range between the two markers must hold exactly this call.
__attribute__((noinline)) bool CallStoppingForeignExceptions(void (*call)(void* context), void* context) {
    foreignStopped = false;
    __try1(MirelRdpStopForeignException) call(context);
    __except1;
    return foreignStopped;
}

}  // namespace mirel_rdp::platform
