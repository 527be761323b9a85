#define ZLIB_CONST
#include "transport/parallel_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "client/log.h"
#include "protocol/byte_order.h"
#include "transport/compression_pool.h"
#include "transport/deflate_states.h"
#include "transport/gzip_block.h"
#include "transport/gzip_wrapper.h"

namespace mirel_rdp {
namespace {

// CRC-32 and size.
constexpr size_t GzipFullTrailerSize = 8;
// Blocks compressed ahead of the first one not yet joined, per thread: a
// thread that falls behind holds up at most this many finished blocks.
constexpr size_t BlocksAheadPerThread = 4;
enum class Outcome {
    Compressing,
    // Every block joined: the stream is ready.
    Complete,
    TooLarge,
    // Too large, and no piece of several blocks shrank: no fault, so no line.
    NothingShrank,
    OutOfMemory,
    InitFailed,
    DeflateFailed,
    Cancelled
};

struct CompressedBlock {
    // Raw deflate ending on a byte boundary, so that blocks join by plain
    // concatenation; always empty for block 0, which is written straight
    // into the output.
    LargeBuffer deflate;
    uint32_t crc = 0;
    bool finished = false;
    // A message of one block shrank by definition, and fails with a line as
    // the single stream does.
    BlockShape shape;
};

}  // namespace

struct ParallelGzip::Job {
    const uint8_t* input = nullptr;
    size_t size = 0;
    size_t blockSize = 0;
    size_t blockCount = 0;
    size_t window = 0;

    // Guards every field below; taken by the pool threads that compress the
    // blocks and by the sending thread that waits in Finish.
    std::mutex lock;
    std::condition_variable changed;
    Outcome outcome = Outcome::Compressing;
    // Compressed blocks that wait for the blocks before them: block 0, and
    // the others from 1 on (none for a message of one block).
    CompressedBlock first;
    std::vector<CompressedBlock> later;
    size_t joined = 0;
    // Blocks handed to a thread so far, in order.
    size_t claimed = 0;
    // Blocks being compressed now, reading the input.
    size_t active = 0;
    bool anyShrank = false;
    // While every block joined is stored, the joined blocks after block 0
    // are counted here, not copied: a message that does not compress would
    // otherwise be held twice, only to go out uncompressed once the stream
    // is known not to fit. They are written from the input when a block of
    // another kind joins, or when the stream is complete.
    bool onlyStoredJoined = true;
    size_t deferredBytes = 0;
    // The gzip header and the joined blocks, in room for n + 64 bytes. The
    // one exception to the lock: the thread that claims block 0 writes it
    // here without it, as nothing else touches the output until block 0 is
    // joined.
    LargeBuffer output;
    uint32_t crc = 0;

    CompressedBlock& Block(size_t index) { return index == 0 ? first : later[index - 1]; }
    size_t BlockStart(size_t index) const { return index * blockSize; }
    size_t BlockLength(size_t index) const { return std::min(blockSize, size - BlockStart(index)); }
};

namespace {

using Job = ParallelGzip::Job;

Outcome FailureOf(BlockResult result, bool shrank) {
    switch (result) {
        case BlockResult::NoRoom:
            return shrank ? Outcome::TooLarge : Outcome::NothingShrank;
        case BlockResult::OutOfMemory:
            return Outcome::OutOfMemory;
        case BlockResult::InitFailed:
            return Outcome::InitFailed;
        case BlockResult::DeflateFailed:
        case BlockResult::Compressed:
            break;
    }
    return Outcome::DeflateFailed;
}

// Under the job's lock: writes the stored blocks that were counted and not
// kept, all of the joined ones after block 0.
bool WriteDeferredBlocks(Job& job) {
    for (size_t index = 1; index < job.joined; ++index) {
        const size_t start = job.BlockStart(index);
        const BlockSpan span{job.input, start, start + job.BlockLength(index), false,
                             index + 1 == job.blockCount};
        // Within the room the stream was checked against.
        if (StoreBlock(span, job.output, SIZE_MAX) != BlockResult::Compressed) {
            return false;
        }
    }
    job.deferredBytes = 0;
    return true;
}

// Joins the finished blocks that follow the joined ones, in order, as long
// as the stream stays within the room the single stream has.
void JoinFinished(Job& job) {
    while (job.outcome == Outcome::Compressing && job.joined < job.blockCount &&
           job.Block(job.joined).finished) {
        CompressedBlock& block = job.Block(job.joined);
        job.anyShrank = job.anyShrank || block.shape.shrank;
        if (job.output.size() + job.deferredBytes + block.deflate.size() + GzipFullTrailerSize >
            job.size + CompressionRoom) {
            job.outcome = job.anyShrank ? Outcome::TooLarge : Outcome::NothingShrank;
            return;
        }
        job.onlyStoredJoined = job.onlyStoredJoined && block.shape.stored;
        if (job.onlyStoredJoined && job.joined > 0) {
            job.deferredBytes += block.deflate.size();
        } else {
            if (job.deferredBytes > 0 && !WriteDeferredBlocks(job)) {
                job.outcome = Outcome::OutOfMemory;
                return;
            }
            // Block 0 is in place already.
            job.output.insert(job.output.end(), block.deflate.begin(), block.deflate.end());
        }
        job.crc = crc32_combine(job.crc, block.crc, static_cast<z_off_t>(job.BlockLength(job.joined)));
        LargeBuffer().swap(block.deflate);
        ++job.joined;
    }
    if (job.outcome == Outcome::Compressing && job.joined == job.blockCount) {
        job.outcome = job.deferredBytes == 0 || WriteDeferredBlocks(job) ? Outcome::Complete
                                                                          : Outcome::OutOfMemory;
    }
}

// Under the job's lock: a block is left to claim, and claiming it would not
// run further ahead of the joined ones than the window allows.
bool MayClaim(const Job& job) {
    return job.outcome == Outcome::Compressing && job.claimed < job.blockCount &&
           job.claimed < job.joined + job.window;
}

// Under the job's lock: nothing more will change.
bool Settled(const Job& job) {
    return job.active == 0 && job.outcome != Outcome::Compressing;
}

// Compresses the block just claimed, with the lock let go meanwhile, and
// joins what it can.
void CompressClaimed(Job& job, std::unique_lock<std::mutex>& guard, DeflateStates& own) {
    const size_t index = job.claimed++;
    ++job.active;
    guard.unlock();
    CompressedBlock block;
    // Block 0 goes straight behind the header, within the room of the whole
    // stream but its trailer; the others into buffers of their own.
    LargeBuffer& out = index == 0 ? job.output : block.deflate;
    const size_t limit = index == 0 ? job.size + CompressionRoom - GzipFullTrailerSize : SIZE_MAX;
    const size_t start = job.BlockStart(index);
    const BlockSpan span{job.input, start, start + job.BlockLength(index), job.blockCount == 1,
                         index + 1 == job.blockCount};
    block.crc = crc32(0, job.input + start, static_cast<uInt>(span.end - start));
    BlockResult result = BlockResult::OutOfMemory;
    try {
        // Room for the block deflated whole (more than stored whole needs) at
        // once: growing would copy it again.
        if (index > 0) {
            block.deflate.reserve(own.Bound(span.end - start) + 64);
        }
        result = CompressBlock(span, own, out, limit, block.shape);
    } catch (const std::bad_alloc&) {
    }
    guard.lock();
    --job.active;
    if (job.outcome == Outcome::Compressing) {
        if (result != BlockResult::Compressed) {
            job.outcome = FailureOf(result, block.shape.shrank);
        } else {
            block.finished = true;
            job.Block(index) = std::move(block);
            JoinFinished(job);
        }
    }
    job.changed.notify_all();
}

// Under the job's lock: waits while the window is full, for the block that
// holds the join up (claimed, so being compressed by a thread that waits for
// nobody); whether a block may be claimed now.
bool WaitToClaim(Job& job, std::unique_lock<std::mutex>& guard) {
    job.changed.wait(guard, [&] {
        return job.outcome != Outcome::Compressing || job.claimed == job.blockCount || MayClaim(job);
    });
    return MayClaim(job);
}

// A pool thread's share: blocks in order until none is left, waiting while
// the window is full.
void RunBlocks(Job& job, DeflateStates& own) {
    std::unique_lock<std::mutex> guard(job.lock);
    while (WaitToClaim(job, guard)) {
        CompressClaimed(job, guard, own);
    }
}

void LogFailure(Outcome outcome) {
    switch (outcome) {
        case Outcome::TooLarge:
            LogPrintf("[MirelRdpClient] compress, size check error\n");
            break;
        case Outcome::OutOfMemory:
            LogPrintf("[MirelRdpClient] compress, out of memory\n");
            break;
        case Outcome::InitFailed:
            LogPrintf("[MirelRdpClient] compress, deflateInit2 error\n");
            break;
        case Outcome::DeflateFailed:
            LogPrintf("[MirelRdpClient] compress, deflate error\n");
            break;
        case Outcome::Compressing:
        case Outcome::Complete:
        case Outcome::NothingShrank:
        case Outcome::Cancelled:
            break;
    }
}

}  // namespace

size_t GzipBlockSize(size_t n, int threads) {
    // The sending thread compresses beside the pool's threads, and two
    // blocks each even out the blocks that take longer than others.
    const size_t shares = 2 * (static_cast<size_t>(std::max(threads, 1)) + 1);
    const size_t share = (n + shares - 1) / shares;
    return std::clamp(share, MinGzipBlockSize, MaxGzipBlockSize);
}

ParallelGzip::ParallelGzip(std::shared_ptr<Job> job) : job(std::move(job)) {}

ParallelGzip ParallelGzip::Start(CompressionPool* pool, const uint8_t* input, int32_t n,
                                 DeflateStates& starter) {
    std::array<uint8_t, GzipHeaderSize> header;
    if (!starter.GzipHeader(header)) {
        LogPrintf("[MirelRdpClient] compress, deflateInit2 error\n");
        return {};
    }
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>();
        job->input = input;
        job->size = static_cast<size_t>(n);
        const int threads = pool != nullptr ? pool->Threads() : 1;
        const bool split = pool != nullptr && n >= ParallelGzipThreshold;
        job->blockSize = split ? GzipBlockSize(job->size, threads) : std::max<size_t>(job->size, 1);
        // An empty message is one empty block, which still ends the stream.
        job->blockCount = std::max<size_t>((job->size + job->blockSize - 1) / job->blockSize, 1);
        job->window = BlocksAheadPerThread * static_cast<size_t>(threads);
        job->later.resize(job->blockCount - 1);
        job->crc = crc32(0, Z_NULL, 0);
        // Reserved, not filled: only the pages the stream reaches are touched.
        job->output.reserve(job->size + CompressionRoom);
        job->output.assign(header.begin(), header.end());
    } catch (const std::bad_alloc&) {
        LogPrintf("[MirelRdpClient] compress, out of memory\n");
        return {};
    }
    ParallelGzip gzip(job);
    if (pool == nullptr) {
        return gzip;
    }
    // Each task works through the blocks, so more tasks than threads would
    // only queue; the thread that waits in Finish takes the blocks that no
    // task reaches, also those of a task that could not be queued.
    const size_t tasks = std::min(job->blockCount, static_cast<size_t>(pool->Threads()));
    try {
        for (size_t task = 0; task < tasks; ++task) {
            if (!pool->Post([job](DeflateStates& own) { RunBlocks(*job, own); })) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return gzip;
}

ParallelGzip& ParallelGzip::operator=(ParallelGzip&& other) noexcept {
    if (this != &other) {
        Stop();
        job = std::move(other.job);
    }
    return *this;
}

ParallelGzip::~ParallelGzip() {
    Stop();
}

// Blocks not started when the result is no longer wanted are skipped; the
// ones being compressed still read the input, so they are waited for.
void ParallelGzip::Stop() {
    if (!job) {
        return;
    }
    std::unique_lock<std::mutex> guard(job->lock);
    if (job->outcome == Outcome::Compressing) {
        job->outcome = Outcome::Cancelled;
        job->changed.notify_all();
    }
    job->changed.wait(guard, [this] { return job->active == 0; });
}

bool ParallelGzip::Done() const {
    std::lock_guard<std::mutex> guard(job->lock);
    return Settled(*job);
}

bool ParallelGzip::CompressOneBlock(DeflateStates& own) {
    std::unique_lock<std::mutex> guard(job->lock);
    if (!WaitToClaim(*job, guard)) {
        return false;
    }
    CompressClaimed(*job, guard, own);
    return true;
}

int ParallelGzip::Finish(DeflateStates& own, LargeBuffer& output) {
    Outcome outcome;
    {
        std::unique_lock<std::mutex> guard(job->lock);
        // Rather than wait, this thread compresses the blocks no pool thread
        // has reached yet.
        while (!Settled(*job)) {
            if (MayClaim(*job)) {
                CompressClaimed(*job, guard, own);
            } else {
                job->changed.wait(guard);
            }
        }
        outcome = job->outcome;
        if (outcome == Outcome::Complete) {
            uint8_t trailer[GzipFullTrailerSize];
            wire::WriteU32(trailer, job->crc);
            wire::WriteU32(trailer + 4, static_cast<uint32_t>(job->size));
            job->output.insert(job->output.end(), trailer, trailer + GzipFullTrailerSize);
            output = std::move(job->output);
        }
    }
    if (outcome != Outcome::Complete) {
        LogFailure(outcome);
        return -1;
    }
    return 0;
}

}  // namespace mirel_rdp
