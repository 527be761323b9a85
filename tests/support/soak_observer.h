#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "kit/quiet_observer.h"
#include "support/soak_ledger.h"

namespace mirel_rdp::test_support {

class SoakLink;

// A lifecycle call that an observer makes on its own client from inside its
// next onSendData.
enum class CallbackCall { None, StopServer, StartServer, Release };

// The observer of one client of a soak pair: hands each packet to the link
// towards the other client, turns the server program's reports into the
// ledger's counts and violations, and reports every callback that comes
// when none may (after the host's StopServer or Release returned).
class SoakObserver : public kit::QuietObserver {
public:
    SoakObserver(SoakLedger& ledger, int pair, int side);

    // Before the client's first StartServer.
    void Attach(IMRDPClient* client, SoakLink* outgoing);
    // The host's lifecycle calls, made one at a time per pair: Starting
    // before StartServer, Stopped and Released once the call has returned.
    void Starting();
    void Stopped();
    void Released();

    void Arm(CallbackCall call);
    // Whether a callback asked for a stop since the last time this was asked.
    bool TakeStopAsked();
    // Waits until the server program has reported good messages from the
    // other side at least once; false when `limit` passed first.
    bool WaitForGoodReport(std::chrono::seconds limit);

    void onStart() override;
    void onSendData(int channel, const char* packet, int length, int reserved) override;
    void onStop() override;
    void afterCreateDisk(const char* name, int result) override;
    void afterDestoryDisk(const char* name, int result) override;
    void onCreateRemoteDisk(const char* first, const char* second, const char* third) override;
    void onDestoryRemoteDisk(const char* first, const char* second) override;
    void afterDestoryDisks() override;
    void onDestoryRemoteDisks() override;
    void onLog(const char* text, int length) override;

private:
    // False when no callback may come now; the violation is recorded.
    bool Admit(const char* call, bool libraryLine);
    void Unexpected(const char* call);
    void MakeArmedCall();
    void TakeReport(const std::string& report);
    std::string Who() const;

    SoakLedger& ledger;
    const int pair;
    const int side;
    std::atomic<IMRDPClient*> client{nullptr};  // the fault thread that attaches, and the callbacks
    std::atomic<SoakLink*> outgoing{nullptr};   // the fault thread that attaches, and the reader thread
    std::atomic<bool> quiet{true};              // the fault threads' lifecycle calls, and every callback
    std::atomic<bool> released{false};          // the fault thread that releases, and every callback
    std::atomic<int> armed{0};                  // fault threads arm, the reader thread fires
    std::atomic<bool> stopAsked{false};         // the reader thread, and the fault threads that revive
    std::mutex reportLock;  // the thread that delivers the server's log lines, and a waiting test thread
    std::condition_variable goodReportSeen;
    bool goodReported = false;  // under reportLock
};

}  // namespace mirel_rdp::test_support
