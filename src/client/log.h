#pragma once

#include <cstdint>

namespace mirel_rdp {

class MirelRdpClient;

inline constexpr int LogLineSize = 1024;
inline constexpr int LogPrefixLength = 11;  // "<mirel_rdp>"

// printf-style: one line "<mirel_rdp>" + text (cut after 1012 characters),
// handed to the process-wide log sink, or to the debugger output while the
// sink is empty. Any thread; allocates nothing on the way to the sink.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A zero-terminated UTF-8 text to the platform's debugger output.
void WriteDebugOutput(const char* text);

// The process-wide sink: the newest client's WriteLog.
namespace log_sink {
// Called while a client is constructed; from then on every line goes to it.
void Bind(MirelRdpClient* client);
// Called while a client is destroyed: if the sink is bound to it, empties the
// sink; then blocks until no other thread is still inside that client's
// WriteLog. Lines on their way to other clients are not waited for.
void Unbind(MirelRdpClient* client);
}  // namespace log_sink

}  // namespace mirel_rdp
