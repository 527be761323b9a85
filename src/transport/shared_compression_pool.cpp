#include "transport/shared_compression_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "client/log.h"
#include "platform/environment.h"
#include "transport/compression_pool.h"
#include "transport/deflate_states.h"

namespace mirel_rdp {
namespace {

// The most of a bad text that its line shows.
constexpr int BadTextShown = 64;

// Only clients compress, and each holds a lease, so the last lease has
// ended the pool before the library can be unloaded; what the registry's own
// end still finds is a pool started outside any client, at the process's
// exit.
struct PoolRegistry {
    // Guards the fields below; taken by every sending thread and by client
    // construction and destruction on host threads.
    std::mutex lock;
    int leases = 0;
    // The size has been read and the pool started (or found not wanted).
    bool decided = false;
    std::shared_ptr<CompressionPool> pool;
};

PoolRegistry& Registry() {
    static PoolRegistry registry;
    return registry;
}

// Forgets the pool; the caller destroys it outside the lock, as a sender
// that still holds it may be the one to join its threads.
std::shared_ptr<CompressionPool> Forget(PoolRegistry& registry) {
    registry.decided = false;
    return std::move(registry.pool);
}

void LogBadSetting(const char* text, int fallback) {
    LogPrintf("[MirelRdpClient] %s \"%.*s\" is not a number from 1 to %d, using %d\n",
              CompressionThreadsVariable, BadTextShown, text, MaxCompressionThreads, fallback);
}

}  // namespace

ThreadsSetting ReadThreadsSetting(const char* text, unsigned cores) {
    const int fallback = cores == 0 ? DefaultCompressionThreads
                                    : static_cast<int>(std::min<unsigned>(cores, DefaultCompressionThreads));
    if (text == nullptr) {
        return {fallback, false};
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    const bool whole = *text >= '0' && *text <= '9' && end != text && *end == '\0';
    if (!whole || value < 1 || value > MaxCompressionThreads) {
        return {fallback, true};
    }
    return {static_cast<int>(value), false};
}

CompressionPoolLease::CompressionPoolLease() {
    PoolRegistry& registry = Registry();
    std::shared_ptr<CompressionPool> previous;
    {
        const std::lock_guard<std::mutex> guard(registry.lock);
        // A pool started before any client held a lease was sized for no
        // client in particular; the first client's pool reads the size anew.
        if (registry.leases++ == 0) {
            previous = Forget(registry);
        }
    }
}

CompressionPoolLease::~CompressionPoolLease() {
    PoolRegistry& registry = Registry();
    std::shared_ptr<CompressionPool> last;
    {
        const std::lock_guard<std::mutex> guard(registry.lock);
        if (--registry.leases == 0) {
            last = Forget(registry);
        }
    }
}

DeflateStatesLoan::DeflateStatesLoan(CompressionPoolLease& lease) : lease(lease) {
    if (!lease.lent.test_and_set(std::memory_order_acquire)) {
        borrowed = true;
        if (!lease.readerStates) {
            lease.readerStates.reset(new (std::nothrow) DeflateStates);
        }
        states = lease.readerStates.get();
        return;
    }
    spare.reset(new (std::nothrow) DeflateStates);
    states = spare.get();
}

DeflateStatesLoan::~DeflateStatesLoan() {
    if (borrowed) {
        lease.lent.clear(std::memory_order_release);
    }
}

// The lines of the decision are written after the lock is let go: a host
// that creates a client from inside onLog takes this lock on the same
// thread.
std::shared_ptr<CompressionPool> SharedCompressionPool() {
    PoolRegistry& registry = Registry();
    ThreadsSetting setting;
    // The bad text as read, cut as the line cuts it: the variable may change
    // once the lock is let go.
    char badText[BadTextShown + 1] = "";
    bool startFailed = false;
    CompressionPool::StartFailure startFailure;
    std::shared_ptr<CompressionPool> pool;
    {
        const std::lock_guard<std::mutex> guard(registry.lock);
        if (!registry.decided) {
            registry.decided = true;
            char value[BadTextShown + 1];
            const char* text =
                platform::ReadEnvironmentVariable(CompressionThreadsVariable, value, sizeof value) ? value : nullptr;
            setting = ReadThreadsSetting(text, std::thread::hardware_concurrency());
            if (setting.bad) {
                std::snprintf(badText, sizeof badText, "%s", text);
            }
            if (setting.threads > 1) {
                registry.pool = CompressionPool::Start(setting.threads, startFailure);
                startFailed = registry.pool == nullptr;
            }
        }
        pool = registry.pool;
    }
    if (setting.bad) {
        LogBadSetting(badText, setting.threads);
    }
    if (startFailed) {
        startFailure.Log();
    }
    return pool;
}

}  // namespace mirel_rdp
