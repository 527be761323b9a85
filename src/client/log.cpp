// The log sink. Every thread may log at any time, also while the client that
// receives the lines is being destroyed. The invariant: once Unbind(client)
// returns, no other thread is inside, or will enter, that client's WriteLog.
//
// How: a delivery reads the sink and links a record naming the client it
// read into the list of deliveries in flight, both under sinkLock; it then
// lets the lock go, delivers, and unlinks the record under the lock again.
// Unbind empties the sink (if it still holds that client) and waits on a
// condition variable until no record of another thread names that client.
// Deliveries to other clients do not hold it up: their observers may be
// waiting for the very thread that unbinds. Its own thread's deliveries are
// not waited for either: they are on the stack below it and cannot end
// first. sinkLock is never held while a line is delivered, so it closes no
// cycle with a lock of the host's.

#include "client/log.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "client/mirel_rdp_client.h"
#include "platform/debug_output.h"

namespace mirel_rdp {

namespace {

constexpr int MaxFormattedLength = LogLineSize - LogPrefixLength - 1;

// One line on its way to a client; lives on the delivering thread's stack.
struct Delivery {
    MirelRdpClient* client = nullptr;
    std::thread::id thread;
    Delivery* previous = nullptr;
    Delivery* next = nullptr;
};

// Guards the four fields below; taken briefly by every logging thread before
// and after its delivery, and by the host threads that construct and destroy
// clients.
std::mutex sinkLock;
std::condition_variable deliveryEnded;
MirelRdpClient* sinkClient = nullptr;
Delivery* inFlight = nullptr;
// Threads waiting in Unbind; a delivery wakes them only when there are some.
int unbinding = 0;

// Under sinkLock: a thread other than `self` is delivering to `client`.
bool OthersDeliverTo(const MirelRdpClient* client, std::thread::id self) {
    for (const Delivery* delivery = inFlight; delivery != nullptr; delivery = delivery->next) {
        if (delivery->client == client && delivery->thread != self) {
            return true;
        }
    }
    return false;
}

// The record is in the list from the read of the sink until the client's
// WriteLog has returned, also when it returns by an exception.
class DeliveryScope {
public:
    DeliveryScope() {
        const std::lock_guard<std::mutex> guard(sinkLock);
        record.client = sinkClient;
        if (record.client != nullptr) {
            record.thread = std::this_thread::get_id();
            record.next = inFlight;
            if (inFlight != nullptr) {
                inFlight->previous = &record;
            }
            inFlight = &record;
        }
    }

    ~DeliveryScope() {
        if (record.client == nullptr) {
            return;
        }
        bool wake = false;
        {
            const std::lock_guard<std::mutex> guard(sinkLock);
            if (record.previous != nullptr) {
                record.previous->next = record.next;
            } else {
                inFlight = record.next;
            }
            if (record.next != nullptr) {
                record.next->previous = record.previous;
            }
            wake = unbinding > 0;
        }
        if (wake) {
            deliveryEnded.notify_all();
        }
    }

    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    MirelRdpClient* Client() const { return record.client; }

private:
    Delivery record;
};

void DeliverLine(const char* line, int32_t length) {
    const DeliveryScope delivery;
    if (delivery.Client() != nullptr) {
        delivery.Client()->WriteLog(line, length);
    } else {
        WriteDebugOutput(line);
    }
}

}  // namespace

// The innermost held scope of the calling thread. A plain pointer, so that
// nothing needs destroying as a thread ends.
thread_local HeldLines* heldLinesOfThread = nullptr;

HeldLines::HeldLines() : previous(heldLinesOfThread) {
    heldLinesOfThread = this;
}

HeldLines::~HeldLines() {
    heldLinesOfThread = previous;
    Flush();
}

void HeldLines::Flush() {
    std::vector<std::string> due;
    due.swap(lines);
    for (const std::string& line : due) {
        DeliverLine(line.c_str(), static_cast<int32_t>(line.size() + 1));
    }
}

HeldLines::Pause::Pause() : paused(heldLinesOfThread) {
    heldLinesOfThread = nullptr;
}

HeldLines::Pause::~Pause() {
    heldLinesOfThread = paused;
}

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
    if (HeldLines* held = heldLinesOfThread) {
        try {
            held->lines.emplace_back(line, static_cast<size_t>(LogPrefixLength + stored));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    DeliverLine(line, LogPrefixLength + stored + 1);
}

void WriteDebugOutput(const char* text) {
    platform::WriteDebugText(text);
}

namespace log_sink {

void Bind(MirelRdpClient* client) {
    const std::lock_guard<std::mutex> guard(sinkLock);
    sinkClient = client;
}

// Also when a newer client holds the sink: a delivery that read this client
// just before the rebinding may still be inside its WriteLog.
void Unbind(MirelRdpClient* client) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(sinkLock);
    if (sinkClient == client) {
        sinkClient = nullptr;
    }
    ++unbinding;
    deliveryEnded.wait(guard, [&] { return !OthersDeliverTo(client, self); });
    --unbinding;
}

}  // namespace log_sink

}  // namespace mirel_rdp
