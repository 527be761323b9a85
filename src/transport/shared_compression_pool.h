#pragma once

#include <atomic>
#include <memory>

namespace mirel_rdp {

class CompressionPool;
class DeflateStates;

// The host's choice of pool size; read when the pool starts.
inline constexpr const char* CompressionThreadsVariable = "MIREL_RDP_COMPRESSION_THREADS";
inline constexpr int DefaultCompressionThreads = 4;
inline constexpr int MaxCompressionThreads = 64;

struct ThreadsSetting {
    int threads = DefaultCompressionThreads;
    // The text was set but is no whole number from 1 to 64; the pool's start
    // says so in one log line.
    bool bad = false;
};

// The pool size for the variable's text (null when unset) on a machine with
// `cores` cores (0 when unknown): a whole number from 1 to 64, or else the
// default of 4, fewer with fewer cores.
ThreadsSetting ReadThreadsSetting(const char* text, unsigned cores);

// Held by each client for its lifetime: the process-wide pool ends (its
// threads joined) when the last lease goes, and the next one reads the
// variable afresh. It also keeps the deflate state of the thread that
// compresses the client's messages, its reader (SEND_PIPELINE.md beside
// this file).
class CompressionPoolLease {
public:
    CompressionPoolLease();
    CompressionPoolLease(const CompressionPoolLease&) = delete;
    CompressionPoolLease& operator=(const CompressionPoolLease&) = delete;
    ~CompressionPoolLease();

private:
    friend class DeflateStatesLoan;
    // Made on the first loan; touched only by the thread that holds `lent`.
    std::unique_ptr<DeflateStates> readerStates;
    // Set while a thread compresses with readerStates: the reader, or a host
    // thread inside SendToPeer.
    std::atomic_flag lent = ATOMIC_FLAG_INIT;
};

// The client's deflate state for the span of one compression. Only the
// reader compresses in practice (a host thread sends control messages of a
// few bytes); a second thread that compresses at the same time gets a state
// of its own for the loan.
class DeflateStatesLoan {
public:
    explicit DeflateStatesLoan(CompressionPoolLease& lease);
    DeflateStatesLoan(const DeflateStatesLoan&) = delete;
    DeflateStatesLoan& operator=(const DeflateStatesLoan&) = delete;
    ~DeflateStatesLoan();

    // Null only when memory runs out for a state.
    DeflateStates* States() const { return states; }

private:
    CompressionPoolLease& lease;
    bool borrowed = false;
    std::unique_ptr<DeflateStates> spare;
    DeflateStates* states = nullptr;
};

// The process-wide pool, started on first need; null when its size is 1 or it
// cannot be started, and the message is then compressed on the calling thread.
// The caller's reference keeps the pool alive while it compresses.
std::shared_ptr<CompressionPool> SharedCompressionPool();

}  // namespace mirel_rdp
