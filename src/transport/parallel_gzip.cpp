#define ZLIB_CONST
#include "transport/parallel_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "client/log.h"
#include "protocol/byte_order.h"
#include "transport/compression_pool.h"
#include "transport/gzip_wrapper.h"
#include "transport/thread_deflater.h"

namespace mirel_rdp {
namespace {

constexpr size_t DictionarySize = 32 * 1024;
constexpr size_t GzipHeaderSize = 10;
// CRC-32 and size.
constexpr size_t GzipFullTrailerSize = 8;
// Blocks compressed ahead of the first one not yet joined, per thread: a
// thread that falls behind holds up at most this many finished blocks.
constexpr size_t BlocksAheadPerThread = 4;

enum class Outcome { Running, Incompressible, TooLarge, OutOfMemory, InitFailed, DeflateFailed, Cancelled };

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
    Outcome outcome = Outcome::Running;
    // Compressed blocks that wait for the blocks before them.
    std::vector<std::vector<uint8_t>> finished;
    std::vector<uint32_t> crcs;
    std::vector<uint8_t> isFinished;
    size_t joined = 0;
    // Blocks handed to a thread so far, in order.
    size_t claimed = 0;
    // Blocks being compressed now, reading the input.
    size_t active = 0;
    // The gzip header and the joined blocks, in room for n + 64 bytes.
    std::vector<uint8_t> output;
    uint32_t crc = 0;

    size_t BlockStart(size_t index) const { return index * blockSize; }
    size_t BlockLength(size_t index) const { return std::min(blockSize, size - BlockStart(index)); }
};

namespace {

using Job = ParallelGzip::Job;

// zlib's own gzip header for the sender's parameters (its level flag and
// operating system byte included), taken from an empty stream.
bool AppendGzipHeader(std::vector<uint8_t>& output) {
    z_stream* stream = FreshDeflater(GzipWindowBits);
    if (stream == nullptr) {
        return false;
    }
    uint8_t empty[64];
    stream->next_in = empty;
    stream->avail_in = 0;
    stream->next_out = empty;
    stream->avail_out = sizeof empty;
    if (deflate(stream, Z_FINISH) != Z_STREAM_END || stream->total_out < GzipHeaderSize) {
        return false;
    }
    output.insert(output.end(), empty, empty + GzipHeaderSize);
    return true;
}

// Block `index` as raw deflate, ending on a byte boundary with a sync flush
// (the last block: with the final block bit), so that the blocks join by
// plain concatenation.
Outcome CompressBlock(const Job& job, size_t index, std::vector<uint8_t>& out, uint32_t& crc) {
    const size_t start = job.BlockStart(index);
    const size_t length = job.BlockLength(index);
    const bool last = index + 1 == job.blockCount;
    crc = crc32(0, job.input + start, static_cast<uInt>(length));

    z_stream* stream = FreshDeflater(RawWindowBits);
    if (stream == nullptr) {
        return Outcome::InitFailed;
    }
    // The 32 KiB before the block are what the single stream's window would
    // hold there, so matches across the boundary are found as before.
    const size_t dictionary = std::min(start, DictionarySize);
    if (dictionary > 0 &&
        deflateSetDictionary(stream, job.input + start - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
        return Outcome::DeflateFailed;
    }
    try {
        // The sync flush marker and final bits come on top of the bound.
        out.resize(deflateBound(stream, static_cast<uLong>(length)) + 16);
    } catch (const std::bad_alloc&) {
        return Outcome::OutOfMemory;
    }
    stream->next_in = job.input + start;
    stream->avail_in = static_cast<uInt>(length);
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    const int result = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = last ? result == Z_STREAM_END : result == Z_OK && stream->avail_out > 0;
    if (!complete || stream->avail_in != 0) {
        return Outcome::DeflateFailed;
    }
    out.resize(stream->total_out);
    // Deflate that cannot shrink one block will not shrink the message; the
    // blocks after it are not worth their work. The last block may be a few
    // bytes, which never shrink, and stopping there saves nothing.
    if (!last && out.size() >= length) {
        return Outcome::Incompressible;
    }
    return Outcome::Running;
}

// Joins the finished blocks that follow the joined ones, in order, as long
// as the stream stays within the room the single stream has.
void JoinFinished(Job& job) {
    while (job.outcome == Outcome::Running && job.joined < job.blockCount && job.isFinished[job.joined]) {
        std::vector<uint8_t>& block = job.finished[job.joined];
        if (job.output.size() + block.size() + GzipFullTrailerSize > job.size + CompressionRoom) {
            job.outcome = Outcome::TooLarge;
            return;
        }
        job.output.insert(job.output.end(), block.begin(), block.end());
        job.crc = crc32_combine(job.crc, job.crcs[job.joined], static_cast<z_off_t>(job.BlockLength(job.joined)));
        std::vector<uint8_t>().swap(block);
        ++job.joined;
    }
}

// Under the job's lock: a block is left to claim, and claiming it would not
// run further ahead of the joined ones than the window allows.
bool MayClaim(const Job& job) {
    return job.outcome == Outcome::Running && job.claimed < job.blockCount &&
           job.claimed < job.joined + job.window;
}

// Under the job's lock: nothing more will change.
bool Settled(const Job& job) {
    return job.active == 0 && (job.outcome != Outcome::Running || job.joined == job.blockCount);
}

// Compresses the block just claimed, with the lock let go meanwhile, and
// joins what it can.
void CompressClaimed(Job& job, std::unique_lock<std::mutex>& guard) {
    const size_t index = job.claimed++;
    ++job.active;
    guard.unlock();
    std::vector<uint8_t> out;
    uint32_t crc = 0;
    const Outcome outcome = CompressBlock(job, index, out, crc);
    guard.lock();
    --job.active;
    if (job.outcome == Outcome::Running) {
        if (outcome != Outcome::Running) {
            job.outcome = outcome;
        } else {
            job.finished[index] = std::move(out);
            job.crcs[index] = crc;
            job.isFinished[index] = 1;
            JoinFinished(job);
        }
    }
    job.changed.notify_all();
}

// A pool thread's share: blocks in order until none is left, waiting while
// the window is full.
void RunBlocks(Job& job) {
    std::unique_lock<std::mutex> guard(job.lock);
    for (;;) {
        job.changed.wait(guard, [&] {
            return job.outcome != Outcome::Running || job.claimed == job.blockCount || MayClaim(job);
        });
        if (!MayClaim(job)) {
            return;
        }
        CompressClaimed(job, guard);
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
        case Outcome::Running:
        case Outcome::Incompressible:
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

std::unique_ptr<ParallelGzip> ParallelGzip::Start(CompressionPool& pool, const uint8_t* input, int32_t n) {
    try {
        auto job = std::make_shared<Job>();
        job->input = input;
        job->size = static_cast<size_t>(n);
        job->blockSize = GzipBlockSize(job->size, pool.Threads());
        job->blockCount = (job->size + job->blockSize - 1) / job->blockSize;
        job->window = BlocksAheadPerThread * static_cast<size_t>(pool.Threads());
        job->finished.resize(job->blockCount);
        job->crcs.resize(job->blockCount);
        job->isFinished.resize(job->blockCount);
        job->crc = crc32(0, Z_NULL, 0);
        // Reserved, not filled: only the pages the stream reaches are touched.
        job->output.reserve(job->size + CompressionRoom);
        if (!AppendGzipHeader(job->output)) {
            return nullptr;
        }
        std::unique_ptr<ParallelGzip> gzip(new ParallelGzip(job));
        // Each task works through the blocks, so more tasks than threads would
        // only queue; the thread that waits in Finish takes blocks too.
        const size_t tasks = std::min(job->blockCount, static_cast<size_t>(pool.Threads()));
        for (size_t task = 0; task < tasks; ++task) {
            if (!pool.Post([job] { RunBlocks(*job); })) {
                // Those already queued are stopped by the destructor; the
                // caller compresses on its own.
                return nullptr;
            }
        }
        return gzip;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Blocks not started when the result is no longer wanted are skipped; the
// ones being compressed still read the input, so they are waited for.
ParallelGzip::~ParallelGzip() {
    std::unique_lock<std::mutex> guard(job->lock);
    if (job->outcome == Outcome::Running && job->joined < job->blockCount) {
        job->outcome = Outcome::Cancelled;
        job->changed.notify_all();
    }
    job->changed.wait(guard, [this] { return job->active == 0; });
}

bool ParallelGzip::Done() const {
    std::lock_guard<std::mutex> guard(job->lock);
    return Settled(*job);
}

int ParallelGzip::Finish(std::vector<uint8_t>& output) {
    Outcome outcome;
    {
        std::unique_lock<std::mutex> guard(job->lock);
        // Rather than wait, this thread compresses the blocks no pool thread
        // has reached yet.
        while (!Settled(*job)) {
            if (MayClaim(*job)) {
                CompressClaimed(*job, guard);
            } else {
                job->changed.wait(guard);
            }
        }
        outcome = job->outcome;
        if (outcome == Outcome::Running) {
            uint8_t trailer[GzipFullTrailerSize];
            wire::WriteU32(trailer, job->crc);
            wire::WriteU32(trailer + 4, static_cast<uint32_t>(job->size));
            job->output.insert(job->output.end(), trailer, trailer + GzipFullTrailerSize);
            output = std::move(job->output);
        }
    }
    if (outcome != Outcome::Running) {
        LogFailure(outcome);
        return -1;
    }
    return 0;
}

}  // namespace mirel_rdp
