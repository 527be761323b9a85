#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/large_buffer.h"

namespace mirel_rdp {

class CompressionPool;
class DeflateStates;

// From this size up a message is compressed as several blocks on the pool;
// below it one block is faster than splitting.
inline constexpr int32_t ParallelGzipThreshold = 32 * 1024;
inline constexpr size_t MaxGzipBlockSize = 128 * 1024;
inline constexpr size_t MinGzipBlockSize = 16 * 1024;

// The size of every block but the last for an n-byte message on a pool of
// `threads`: enough blocks to keep every thread busy, the one that waits for
// the message included, none so small that its fresh Huffman tables cost
// much.
size_t GzipBlockSize(size_t n, int threads);

// One message compressed as blocks, each at level 9 with the 32 KiB before
// it as its dictionary, joined into one gzip member that any inflate decodes
// as it decodes the single stream, header byte for byte the same. A message
// of one block (below the threshold, or with no pool) is the single zlib
// stream byte for byte. In a message of several blocks, a piece that byte
// frequencies show deflate cannot shrink is stored rather than spend level 9
// on it. Start and Finish may run apart, so that a sender can start the next
// message before it waits for this one. The whole pipeline is described in
// SEND_PIPELINE.md beside this file.
class ParallelGzip {
public:
    // Queues the blocks on `pool` (none without one: Finish then compresses
    // them all); empty after a line when memory or a deflate state runs out.
    // `starter` is the calling thread's own state. `input` must stay valid and
    // unchanged until Finish has returned or the job has gone.
    static ParallelGzip Start(CompressionPool* pool, const uint8_t* input, int32_t n, DeflateStates& starter);

    // No job.
    ParallelGzip() = default;
    ParallelGzip(ParallelGzip&& other) noexcept = default;
    // Ends this one's job first, as the destructor does.
    ParallelGzip& operator=(ParallelGzip&& other) noexcept;
    // Stops what has not started and waits for what has.
    ~ParallelGzip();

    explicit operator bool() const { return job != nullptr; }

    // Compresses, with the calling thread's own state, the blocks that no
    // pool thread has reached yet, waits for the others and answers 0 with
    // `output` the gzip stream, or -1: a stream that does not fit into n + 64
    // bytes (a line, unless no piece of it could shrink), or a failed block
    // (a line).
    int Finish(DeflateStates& own, LargeBuffer& output);
    // Compresses, with the calling thread's own state, one block that no
    // pool thread has reached yet, first waiting while the window ahead of
    // the join is full (for the block being compressed that holds it up);
    // false when every block is claimed or the job has ended. For a sender
    // that has other work between blocks.
    bool CompressOneBlock(DeflateStates& own);
    // Whether Finish would answer at once.
    bool Done() const;

    struct Job;

private:
    explicit ParallelGzip(std::shared_ptr<Job> job);
    void Stop();
    std::shared_ptr<Job> job;
};

}  // namespace mirel_rdp
