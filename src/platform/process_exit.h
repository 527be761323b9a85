#pragma once

namespace mirel_rdp::platform {

// True while the process is ending and the library's static objects are
// being destroyed with the other threads already gone: on Windows from the
// DLL's DLL_PROCESS_DETACH with a non-null reserved argument, which the
// loader passes when the process terminates (not when the DLL is merely
// unloaded). Joins and waits are skipped then: the threads and the pool
// they would wait for are no more. POSIX runs static destructors from exit()
// with every thread still there, so it never answers true.
bool ProcessIsExiting();

}  // namespace mirel_rdp::platform
