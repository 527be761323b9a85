// The log sink. Every thread may log at any time, also while the client that
// receives the lines is being destroyed. The invariant: once Unbind(client)
// returns, no thread is inside, or will enter, that client's WriteLog.
//
// How: a delivery reads the parity of sinkEpoch, counts itself in the
// matching sinkUsers counter, then reads sinkClient, delivers and uncounts.
// Unbind empties the sink (if it still holds that client) and then flips the
// epoch twice, each time waiting until the counter of the old parity is
// seen at zero. A delivery counted before the sink was emptied is under one
// of the two parities and is waited for; one counted after finds the sink
// empty or bound to a newer client. Deliveries never wait; only Unbind does.

#include "client/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/mirel_rdp_client.h"
#include "platform/debug_output.h"

namespace mirel_rdp {

namespace {

constexpr int MaxFormattedLength = LogLineSize - LogPrefixLength - 1;

// The sink is a plain pointer to the newest client, read by every logging
// thread without a lock. A destroyed client must never be reached, so each
// delivery registers itself in one of two counters, chosen by the parity of
// sinkEpoch; Unbind empties the sink and then waits until each counter has
// been seen empty. A delivery that registers after that finds the sink empty
// (or bound to a newer client), whatever the timing.
std::atomic<MirelRdpClient*> sinkClient{nullptr};
std::atomic<uint32_t> sinkEpoch{0};
std::atomic<uint32_t> sinkUsers[2] = {0, 0};
// unbindLock serialises Unbind calls from the threads that destroy clients.
std::mutex unbindLock;

void DeliverLine(const char* line, int32_t length) {
    const uint32_t slot = sinkEpoch.load() & 1;
    sinkUsers[slot].fetch_add(1);
    MirelRdpClient* client = sinkClient.load();
    if (client) {
        client->WriteLog(line, length);
    } else {
        WriteDebugOutput(line);
    }
    sinkUsers[slot].fetch_sub(1);
}

}  // namespace

void LogPrintf(const char* format, ...) {
    char line[LogLineSize];
    std::memcpy(line, "<mirel_rdp>", LogPrefixLength);
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(line + LogPrefixLength, MaxFormattedLength + 1, format, args);
    va_end(args);
    int stored = formatted;
    if (formatted < 0) {
        stored = 0;
        line[LogPrefixLength] = '\0';
    } else if (formatted > MaxFormattedLength) {
        stored = MaxFormattedLength;
    }
    DeliverLine(line, LogPrefixLength + stored + 1);
}

void WriteDebugOutput(const char* text) {
    platform::WriteDebugText(text);
}

namespace log_sink {

void Bind(MirelRdpClient* client) {
    sinkClient.store(client);
}

void Unbind(MirelRdpClient* client) {
    std::lock_guard<std::mutex> guard(unbindLock);
    MirelRdpClient* expected = client;
    sinkClient.compare_exchange_strong(expected, nullptr);
    // Also when a newer client holds the sink: a delivery that read this
    // client just before the rebinding may still be inside its WriteLog.
    // Both counters must be seen empty after the sink was emptied: a delivery
    // that read the epoch long ago may count itself under either parity. Each
    // flip sends new deliveries to the other counter, so both waits end.
    for (int round = 0; round < 2; ++round) {
        const uint32_t oldSlot = sinkEpoch.fetch_add(1) & 1;
        while (sinkUsers[oldSlot].load() != 0) {
            std::this_thread::yield();
        }
    }
}

}  // namespace log_sink

}  // namespace mirel_rdp
