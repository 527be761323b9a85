#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/kit/quiet_observer.h"
#include "duplex_rounds.h"
#include "mirel_rdp/IMRDPClient.h"
#include "side_reports.h"

namespace mirel_rdp::bench {

// Two clients in one process, each running the full-duplex relay program,
// wired as the README's host example: each observer's onSendData calls the
// other client's RecvPacket directly, on the thread that sends.
//   program a <-pipes-> client A <-RecvPacket both ways-> client B <-pipes-> program b
// A control code sent through A reaches both programs (its own directly,
// b's through B), so one call starts a round on both sides.
class LibraryDuplex {
public:
    // `program`: the relay program's name; `optionsB`: options for side b's
    // program (see relay_duplex_program.cpp).
    LibraryDuplex(const std::string& program, const std::vector<DuplexRound>& rounds,
                  const std::string& optionsB = "");
    ~LibraryDuplex();
    LibraryDuplex(const LibraryDuplex&) = delete;
    LibraryDuplex& operator=(const LibraryDuplex&) = delete;

    bool Ready() const { return ready; }
    // Starts the next round with control code `code` and waits for it.
    DuplexRoundResult RunRound(uint8_t code, bool fromA, bool fromB);
    // Stops both sides, both at once; the destructor then only releases.
    void Stop();

    uint64_t LibraryLines() const { return sideA.libraryLines.load() + sideB.libraryLines.load(); }

private:
    class Side : public kit::QuietObserver {
    public:
        void onStart() override;
        void onSendData(int channel, const char* packet, int length, int reserved) override;
        void onLog(const char* text, int length) override;
        bool WaitStarted();

        // Set before either client starts; read by the sending threads.
        IMRDPClient* peer = nullptr;
        SideReports reports;
        std::atomic<uint64_t> libraryLines{0};

    private:
        // lock guards starts: the worker thread and the main thread.
        std::mutex lock;
        std::condition_variable started;
        int starts = 0;
    };

    Side sideA;
    Side sideB;
    IMRDPClient* a = nullptr;
    IMRDPClient* b = nullptr;
    bool ready = false;
    bool stopped = false;
};

// The command line of relay program `program` on side `side` ("a" or "b"),
// with `options` before the rounds.
std::string DuplexCommandLine(const std::string& program, const char* side, const std::string& options,
                              const std::vector<DuplexRound>& rounds);

}  // namespace mirel_rdp::bench
