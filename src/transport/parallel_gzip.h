#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mirel_rdp {

class CompressionPool;

// From this size up a message is compressed as blocks on the pool; below it
// one stream on the sending thread is faster than splitting.
inline constexpr int32_t ParallelGzipThreshold = 32 * 1024;
inline constexpr size_t MaxGzipBlockSize = 128 * 1024;
inline constexpr size_t MinGzipBlockSize = 16 * 1024;

// The size of every block but the last for an n-byte message on a pool of
// `threads`: enough blocks to keep every thread busy, the one that waits for
// the message included, none so small that its fresh Huffman tables cost
// much.
size_t GzipBlockSize(size_t n, int threads);

// One message compressed as blocks on the pool, each at level 9 with the 32
// KiB before it as its dictionary, joined into one gzip member that any
// inflate decodes as it decodes the single stream, header byte for byte the
// same. Start and Finish may run apart, so that a sender can start the next
// message before it waits for this one.
class ParallelGzip {
public:
    // Queues the blocks; null when they cannot be queued, and the caller then
    // compresses on its own thread. `input` must stay valid and unchanged
    // until Finish (or the destructor) has returned.
    static std::unique_ptr<ParallelGzip> Start(CompressionPool& pool, const uint8_t* input, int32_t n);

    ParallelGzip(const ParallelGzip&) = delete;
    ParallelGzip& operator=(const ParallelGzip&) = delete;
    // Stops what has not started and waits for what has.
    ~ParallelGzip();

    // Compresses the blocks that no pool thread has reached yet, waits for
    // the others and answers 0 with `output` the gzip stream, or
    // -1: a block that did not shrink (incompressible data, no line), or a
    // stream that did not fit into n + 64 bytes or a failed block (one line).
    int Finish(std::vector<uint8_t>& output);
    // Whether Finish would answer at once.
    bool Done() const;

    struct Job;

private:
    explicit ParallelGzip(std::shared_ptr<Job> job);
    std::shared_ptr<Job> job;
};

}  // namespace mirel_rdp
