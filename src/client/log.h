#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp {

class MirelRdpClient;

inline constexpr int LogLineSize = 1024;
inline constexpr int LogPrefixLength = 11;  // "<mirel_rdp>"

// printf-style: one line "<mirel_rdp>" + text (cut after 1012 characters),
// handed to the process-wide log sink, or to the debugger output while the
// sink is empty. Any thread; allocates nothing on the way to the sink
// unless a HeldLines scope keeps the line.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For code that holds a lock of ours: the lines that the calling thread
// writes while the scope lives wait in it, and go out when Flush is called
// (once the lock is let go) or when the scope ends. Declare it before the
// lock, so that it ends after the lock is released. Scopes nest.
class HeldLines {
public:
    HeldLines();
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // Delivers what is held; the caller holds no lock of ours.
    void Flush();

    // The calling thread's lines go out at once for the pause's life, held
    // scope or not: for a line written while the lock is let go.
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        HeldLines* paused;
    };

private:
    friend void LogPrintf(const char* format, ...);
    HeldLines* previous;
    // Whole lines, each with its terminating zero; a line that cannot be
    // kept for lack of memory is delivered at once instead.
    std::vector<std::string> lines;
};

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
