// The smallest useful host: starts the installed sample server program,
// asks it for a disk on a folder, and checks the reply.
//   install-check <server program> <folder>
#include <mirel_rdp/IMRDPClient.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

class Observer : public mirel_rdp::IMRDPClientObserver {
public:
    void onStart() override {}
    void onSendData(int, const char*, int, int) override {}
    void onStop() override {}
    void afterCreateDisk(const char* name, int result) override {
        // This runs on the client's reader thread, so the reply is written under the lock that
        // WaitForReply holds while it tests and copies it.
        std::lock_guard<std::mutex> guard(lock);
        reply = std::string(name) + " " + std::to_string(result);
        changed.notify_all();
    }
    void afterDestoryDisk(const char*, int) override {}
    void onCreateRemoteDisk(const char*, const char*, const char*) override {}
    void onDestoryRemoteDisk(const char*, const char*) override {}
    void afterDestoryDisks() override {}
    void onDestoryRemoteDisks() override {}
    void onLog(const char*, int) override {}

    std::string WaitForReply() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a reply that came before the wait began as well as spurious
        // wake-ups. After 60 seconds without a reply the wait ends and the returned string is
        // still empty.
        changed.wait_for(guard, std::chrono::seconds(60), [this] { return !reply.empty(); });
        return reply;
    }

private:
    // The reader thread writes, main reads.
    std::mutex lock;
    std::condition_variable changed;
    std::string reply;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: install-check <server program> <folder>\n", stderr);
        return 2;
    }
    Observer observer;
    mirel_rdp::IMRDPClient* client = mirel_rdp::IMRDPClient::createNew(&observer);
    // The quotes keep a program path with spaces in one piece on the command line.
    client->StartServer((std::string("\"") + argv[1] + "\"").c_str(), false);
    client->CreateDisk("check", argv[2]);
    const std::string reply = observer.WaitForReply();
    client->StopServer();
    client->Release();
    std::printf("afterCreateDisk: %s\n", reply.c_str());
    // The observer joins name and result with a space, so a disk named "check" with result 0 reads
    // "check 0". Another result, or the empty string after a timeout, gives exit code 1; wrong
    // usage gives 2.
    return reply == "check 0" ? 0 : 1;
}
