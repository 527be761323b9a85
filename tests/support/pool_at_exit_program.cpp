// A host that leaves a compression pool to the process's exit, as a host
// does that releases one client and leaves another to the exit: the first
// client's run compresses a message with the shared pool, the first client
// is released, and the second one, which holds the pool's lease without ever
// using it, is not. The pool then ends with the library's static objects.
// Links the shared library, as a host does, so that on Windows the pool ends
// inside the DLL's detach, once the system has ended the pool's threads.
// Writes "pool left to the exit" and exits with 0; 1 if no packet came.
//
//   mrdp-pool-at-exit SERVER-PROGRAM
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kit/quiet_observer.h"
#include "mirel_rdp/IMRDPClient.h"

namespace {

// Over the size from which messages are compressed on the pool.
constexpr uint32_t MessageLength = 4096;
constexpr uint16_t Channel = 3;

class PacketSeen : public mirel_rdp::kit::QuietObserver {
public:
    void onSendData(int channel, const char*, int, int) override {
        if (channel == Channel) {
            {
                std::lock_guard<std::mutex> guard(lock);
                seen = true;
            }
            changed.notify_all();
        }
    }

    bool Wait() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(120), [this] { return seen; });
    }

private:
    // The client's reader thread and the main thread.
    std::mutex lock;
    std::condition_variable changed;
    bool seen = false;  // under lock
};

void PutHex(std::string& hex, uint32_t value, int bytes) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const unsigned byte = (value >> (8 * i)) & 0xFF;
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
}

// A server message of MessageLength bytes on Channel, as hex for the test
// server's --write-at-start.
std::string MessageHex() {
    std::string hex;
    for (const char letter : std::string("MCTL")) {
        PutHex(hex, static_cast<unsigned char>(letter), 1);
    }
    PutHex(hex, MessageLength, 4);
    PutHex(hex, Channel, 2);
    PutHex(hex, 0, 2);
    PutHex(hex, 0, 4);
    for (uint32_t i = 16; i < MessageLength; ++i) {
        PutHex(hex, i % 7, 1);
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string commandLine = std::string("\"") + argv[1] + "\" --write-at-start " + MessageHex();
    mirel_rdp::kit::QuietObserver idle;
    PacketSeen observer;
    mirel_rdp::IMRDPClient* leftToTheExit = mirel_rdp::IMRDPClient::createNew(&idle);
    mirel_rdp::IMRDPClient* client = mirel_rdp::IMRDPClient::createNew(&observer);
    if (leftToTheExit == nullptr || client == nullptr) {
        return 1;
    }
    client->StartServer(commandLine.c_str(), false);
    const bool seen = observer.Wait();
    client->StopServer();
    client->Release();
    std::printf("%s\n", seen ? "pool left to the exit" : "no packet came");
    std::fflush(stdout);
    std::exit(seen ? 0 : 1);
}
