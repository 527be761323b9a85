#include "transport/shared_compression_pool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client/log.h"
#include "transport/compression_pool.h"

namespace mirel_rdp {
namespace {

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

}  // namespace

int CompressionThreadsSetting(const char* text, unsigned cores) {
    const int fallback = cores == 0 ? DefaultCompressionThreads
                                    : static_cast<int>(std::min<unsigned>(cores, DefaultCompressionThreads));
    if (text == nullptr) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    const bool whole = *text >= '0' && *text <= '9' && end != text && *end == '\0';
    if (!whole || value < 1 || value > MaxCompressionThreads) {
        LogPrintf("[MirelRdpClient] %s \"%.64s\" is not a number from 1 to %d, using %d\n",
                  CompressionThreadsVariable, text, MaxCompressionThreads, fallback);
        return fallback;
    }
    return static_cast<int>(value);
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

std::shared_ptr<CompressionPool> SharedCompressionPool() {
    PoolRegistry& registry = Registry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    if (!registry.decided) {
        registry.decided = true;
        const int threads =
            CompressionThreadsSetting(std::getenv(CompressionThreadsVariable), std::thread::hardware_concurrency());
        if (threads > 1) {
            registry.pool = CompressionPool::Start(threads);
        }
    }
    return registry.pool;
}

}  // namespace mirel_rdp
