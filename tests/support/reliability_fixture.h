#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace mirel_rdp::test_support {

// Records as RecordingHostObserver does, and also reads every string it is
// handed to its zero byte, so that a string pointer that leaves the message
// shows under the sanitizers. Keeps the time of every onStart.
class ReadingObserver : public RecordingHostObserver {
public:
    void onStart() override;
    void afterCreateDisk(const char* name, int result) override;
    void afterDestoryDisk(const char* name, int result) override;
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override;
    void onDestoryRemoteDisk(const char* first, const char* second) override;

    std::vector<std::chrono::steady_clock::time_point> StartTimes();
    // Strings read so far.
    size_t StringsRead();

private:
    void Read(const char* text);

    std::mutex lock;  // the reader and worker threads, and the test thread
    std::vector<std::chrono::steady_clock::time_point> startTimes;
    size_t stringsRead = 0;
    uint32_t sink = 0;
};

inline const std::string ReadEnterLine = "[MirelRdpClientWindow]  ReadLoop enter\n";
inline const std::string ReadLeaveLine = "[MirelRdpClientWindow]  ReadLoop leave\n";

// The read failure lines ("...   read error 1" and the like) between the
// enter and leave lines of the reader of run `run` (0 for the first launch)
// of the only client.
std::vector<std::string> ReaderLines(const ObservedState& state, int run);

// Ends a relaunch pause at once: a message that the client writes to no
// server (the pause has none) or, if a server is already up again, a header
// on channel 9 that the test server ignores.
void EndPause(ClientUnderTest& client);

bool WaitForStarts(RecordingHostObserver& observer, int starts);
bool WaitForStops(RecordingHostObserver& observer, int stops);

// A folder in the temporary folder for this test, removed with everything in
// it at destruction; for servers started with --record-each.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return folder.Path(); }
    // The prefix to give --record-each.
    std::string RecordPrefix() const;
    // The files that --record-each made, in run order.
    std::vector<std::vector<uint8_t>> RecordedRuns() const;

private:
    TempFile folder;
};

// The packets of a whole pipe message, sent on its header's channel and
// compressed first when `compress`.
std::vector<std::vector<uint8_t>> PacketsOfMessage(const std::vector<uint8_t>& message, bool compress);
}  // namespace mirel_rdp::test_support
