#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mirel_rdp {

// Log lines that can come once per message (a write to a server that has
// gone, a message refused after a stop, a packet for a client with no
// server program up): the first line of a place comes at once, later ones
// of the same place are counted, and the count goes out as "<line>, N more
// this run" at most once a second and when the run ends.
class RepeatedLines {
public:
    // Any thread; `format` is a string literal, and its address names the
    // place.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The count lines still owed; a new run starts afresh. Any thread.
    void EndRun();

private:
    struct Place {
        const char* format;
        // The text of the place's last line, without its line feed.
        std::string text;
        uint64_t counted = 0;
        std::chrono::steady_clock::time_point lastLine;
    };

    // lock guards places: every thread that logs one of these lines; never
    // held while a line goes out.
    std::mutex lock;
    std::vector<Place> places;
};

}  // namespace mirel_rdp
