#pragma once

#include <memory>

namespace mirel_rdp {

class CompressionPool;

// The host's choice of pool size; read when the pool starts.
inline constexpr const char* CompressionThreadsVariable = "MIREL_RDP_COMPRESSION_THREADS";
inline constexpr int DefaultCompressionThreads = 4;
inline constexpr int MaxCompressionThreads = 64;

// The pool size for the variable's text (null when unset) on a machine with
// `cores` cores (0 when unknown): a whole number from 1 to 64, or else the
// default of 4, fewer with fewer cores, after one log line for a bad text.
int CompressionThreadsSetting(const char* text, unsigned cores);

// Held by each client for its lifetime: the process-wide pool ends (its
// threads joined) when the last lease goes, and the next one reads the
// variable afresh.
class CompressionPoolLease {
public:
    CompressionPoolLease();
    CompressionPoolLease(const CompressionPoolLease&) = delete;
    CompressionPoolLease& operator=(const CompressionPoolLease&) = delete;
    ~CompressionPoolLease();
};

// The process-wide pool, started on first need; null when its size is 1 or it
// cannot be started, and the message is then compressed on the calling thread.
// The caller's reference keeps the pool alive while it compresses.
std::shared_ptr<CompressionPool> SharedCompressionPool();

}  // namespace mirel_rdp
