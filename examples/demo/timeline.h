#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace demo {

// Prints what happens, one line per event, with the time since the start
// and the side it happened on. Calls come from every thread of both clients.
class Timeline {
public:
    explicit Timeline(bool showLibraryLog);

    // A call that the host makes into the client.
    void Call(const std::string& side, const std::string& text);
    // An observer callback.
    void Callback(const std::string& side, const std::string& text);
    // What the host itself notices or decides.
    void Note(const std::string& side, const std::string& text);
    // One log line of the library. All clients of a process log through the
    // newest one, so the line belongs to no side in particular.
    void LibraryLog(const std::string& text);

private:
    void Print(const std::string& side, const char* mark, const std::string& text);

    const bool showLibraryLog;
    const std::chrono::steady_clock::time_point start;
    // Keeps lines whole: every thread that prints.
    std::mutex printLock;
};

}  // namespace demo
