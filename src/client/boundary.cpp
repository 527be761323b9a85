/*
 * Turns the exception being handled into text and logs it, so that a catch-all handler needs no
 * clauses of its own.
 */
#include "client/boundary.h"

#include <exception>
#include <new>

#include "client/log.h"

namespace mirel_rdp {

const char* ReasonOfCurrentException() noexcept {
    try {
        // Rethrows what the caller's handler caught; with nothing being handled this would end in
        // std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "an unknown exception";
    }
}

void LogFailedOperation(const char* operation) noexcept {
    LogPrintf("[MirelRdpClient] %s failed: %s\n", operation, ReasonOfCurrentException());
}

}  // namespace mirel_rdp
