/*
 * Turns events into lines on standard output, with a mark for their kind: ">" for calls, "<" for
 * callbacks, "." for library lines, a blank for notes. The public methods all go through Print,
 * whose lock keeps lines from different threads apart.
 */
#include "timeline.h"

#include <cstdio>

namespace demo {

Timeline::Timeline(bool showLibraryLog)
    : showLibraryLog(showLibraryLog), start(std::chrono::steady_clock::now()) {}

void Timeline::Call(const std::string& side, const std::string& text) {
    Print(side, ">", text);
}

void Timeline::Callback(const std::string& side, const std::string& text) {
    Print(side, "<", text);
}

void Timeline::Note(const std::string& side, const std::string& text) {
    Print(side, " ", text);
}

void Timeline::LibraryLog(const std::string& text) {
    if (showLibraryLog) {
        Print("", ".", text);
    }
}

void Timeline::Print(const std::string& side, const char* mark, const std::string& text) {
    // Taken before the wait for the lock, so it tells when the event came, not when its line was
    // printed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> guard(printLock);
    std::printf("%8.3fs  %-1s %s %s\n", seconds, side.c_str(), mark, text.c_str());
    // Shows each line at once, even when the output is a pipe or file.
    std::fflush(stdout);
}

}  // namespace demo
