#pragma once

namespace mirel_rdp {

// No exception leaves the library: a host built with another C++ runtime
// (MSVC's) cannot catch ours, and for it one would end the process. Each
// operation that a host calls catches everything at its end and calls one
// of these from its catch handler.

// The reason of the exception being handled: "out of memory", the text of a
// standard exception, or "an unknown exception". Valid inside the handler.
const char* ReasonOfCurrentException() noexcept;

// One log line: "[MirelRdpClient] <operation> failed: <reason>".
void LogFailedOperation(const char* operation) noexcept;

}  // namespace mirel_rdp
