/*
 * Checks the callbacks of one client against the soak's promises and passes its packets to the
 * link. Each callback goes through Admit, which reports those that come after a stop or a release.
 * onSendData can also make a call into the client from inside the callback, as armed by another
 * thread, and onLog sorts library lines from the server program's reports. The flags are atomics,
 * while the good report has its own mutex and condition variable.
 */
#include "support/soak_observer.h"

#include <cstdlib>
#include <sstream>

#include "support/soak_side.h"
#include "support/soak_stream.h"

namespace mirel_rdp::test_support {
namespace {

constexpr char LibraryPrefix[] = "<mirel_rdp>";

}  // namespace

SoakObserver::SoakObserver(SoakLedger& ledger, int pair, int side) : ledger(ledger), pair(pair), side(side) {}

// Has to come before the first packet or armed call: both pointers are used without a null check.
void SoakObserver::Attach(IMRDPClient* attached, SoakLink* link) {
    client.store(attached);
    outgoing.store(link);
}

// Must precede the start of a server, or its callbacks count as coming after the stop.
void SoakObserver::Starting() {
    quiet.store(false);
}

void SoakObserver::Stopped() {
    quiet.store(true);
}

void SoakObserver::Released() {
    released.store(true);
}

// Holds a single call, so arming again replaces one not yet made.
void SoakObserver::Arm(CallbackCall call) {
    armed.store(static_cast<int>(call));
}

// Reads and clears in one step, so that one stop is not taken twice.
bool SoakObserver::TakeStopAsked() {
    return stopAsked.exchange(false);
}

bool SoakObserver::WaitForGoodReport(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(reportLock);
    // The predicate also catches a report that came before the wait; false means the limit passed
    // without one.
    return goodReportSeen.wait_for(guard, limit, [this] { return goodReported; });
}

std::string SoakObserver::Who() const {
    return "pair " + std::to_string(pair) + " client " + std::string(1, static_cast<char>('A' + side));
}

// After a release even a library line is a violation, so that is checked first. After a stop,
// library lines are still let through.
bool SoakObserver::Admit(const char* call, bool libraryLine) {
    if (released.load()) {
        ledger.Violation(Who() + ": " + call + " after Release returned");
        return false;
    }
    if (quiet.load() && !libraryLine) {
        ledger.Violation(Who() + ": " + call + " after StopServer returned");
        return false;
    }
    return true;
}

void SoakObserver::Unexpected(const char* call) {
    // When Admit refuses, it has already recorded a violation, so the same call is not reported
    // twice.
    if (Admit(call, false)) {
        ledger.Violation(Who() + ": " + call + ", which the soak server never asks for");
    }
}

void SoakObserver::MakeArmedCall() {
    // Taken out before it is made, so a callback that arrives during the call does not make it
    // again.
    const auto call = static_cast<CallbackCall>(armed.exchange(static_cast<int>(CallbackCall::None)));
    IMRDPClient* own = client.load();
    switch (call) {
        case CallbackCall::StopServer:
            own->StopServer();
            // Set once StopServer has returned, so whoever takes the flag knows the call was made.
            stopAsked.store(true);
            ledger.CountFault("StopServer-in-callback", Who());
            break;
        case CallbackCall::StartServer:
            own->StartServer("mrdp-never-launched", false);
            ledger.CountFault("StartServer-in-callback", Who());
            break;
        case CallbackCall::Release:
            own->Release();
            ledger.CountFault("Release-in-callback", Who());
            break;
        case CallbackCall::None:
            break;
    }
}

void SoakObserver::onStart() {
    Admit("onStart", false);
}

void SoakObserver::onSendData(int, const char* packet, int length, int) {
    if (!Admit("onSendData", false)) {
        return;
    }
    if (armed.load() != static_cast<int>(CallbackCall::None)) {
        MakeArmedCall();
    }
    // The packet is forwarded even when an armed call was made first, so that call costs the
    // stream no data.
    outgoing.load()->Carry(reinterpret_cast<const uint8_t*>(packet), length);
}

void SoakObserver::onStop() {
    Admit("onStop", false);
}

void SoakObserver::afterCreateDisk(const char*, int) {
    Unexpected("afterCreateDisk");
}

void SoakObserver::afterDestoryDisk(const char*, int) {
    Unexpected("afterDestoryDisk");
}

void SoakObserver::onCreateRemoteDisk(const char*, const char*, const char*) {
    Unexpected("onCreateRemoteDisk");
}

void SoakObserver::onDestoryRemoteDisk(const char*, const char*) {
    Unexpected("onDestoryRemoteDisk");
}

void SoakObserver::afterDestoryDisks() {
    Unexpected("afterDestoryDisks");
}

void SoakObserver::onDestoryRemoteDisks() {
    Unexpected("onDestoryRemoteDisks");
}

void SoakObserver::onLog(const char* text, int length) {
    // Built from the length, not up to a NUL; a negative length gives an empty line.
    const std::string line(text, static_cast<size_t>(length > 0 ? length : 0));
    const bool libraryLine = line.rfind(LibraryPrefix, 0) == 0;
    if (!Admit("onLog", libraryLine)) {
        return;
    }
    if (libraryLine) {
        ledger.LibraryLine(line);
    } else if (line.rfind(soak::ReportPrefix, 0) == 0) {
        // sizeof counts the prefix's terminating NUL, hence the - 1.
        TakeReport(line.substr(sizeof soak::ReportPrefix - 1));
    }
}

void SoakObserver::TakeReport(const std::string& report) {
    std::istringstream fields(report);
    std::string word;
    fields >> word;
    if (word == "ok") {
        uint64_t messages = 0;
        uint64_t bytes = 0;
        uint64_t largest = 0;
        // "ok 12 3400 900" adds 12 messages and 3400 bytes to the pair and offers 900 as the
        // largest.
        fields >> messages >> bytes >> largest;
        ledger.AddGood(pair, messages, bytes, largest);
        {
            // Set under the lock so that WaitForGoodReport cannot miss it between its check and
            // its sleep.
            std::lock_guard<std::mutex> guard(reportLock);
            goodReported = true;
        }
        goodReportSeen.notify_all();
    } else if (word == "up") {
        // Skips the word and its space: "up 5" gives run 5, and "BAD " below takes four
        // characters.
        ledger.Event(Who() + "'s server program up, run " + report.substr(3));
    } else if (word == "BAD") {
        ledger.Violation(Who() + "'s server program: " + report.substr(4));
    }
}

}  // namespace mirel_rdp::test_support
