// The hot pieces one at a time: the sender, reassembly with inflate, the task
// queue and the log. Each reports bytes per second and allocations per item.
// Beside them, zlib alone with a new stream per message and with one stream
// reset per message: what the sender's compression costs at best.
#define ZLIB_CONST
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <future>

#include "allocation_counter.h"
#include "bench_messages.h"
#include "client/log.h"
#include "counting_client.h"
#include "queue/message_que_base.h"

namespace mirel_rdp::bench {
namespace {

// zlib first: benchmarks run in the order they are registered, and these
// must run before anything frees a large block. Until then the C library
// gives the 390 KB of a freed level-9 deflate state back to the system, and
// the next state faults them in again: the cost that one kept state per
// thread saves. After it, a new state costs little more than a reset.
void SetZlibArgs(benchmark::internal::Benchmark* b) {
    for (int64_t size : {1121, 16 * 1024, 1024 * 1024}) {
        for (int64_t compressible : {1, 0}) {
            for (int64_t reuse : {0, 1}) {
                b->Args({size, compressible, reuse});
            }
        }
    }
    b->ArgNames({"bytes", "compressible", "reuse"});
}

// Deflate with the sender's parameters: level 9, gzip wrapper, memory level 9.
void BM_ZlibDeflate(benchmark::State& state) {
    const auto message = MakeMessage(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    const bool reuse = state.range(2) != 0;
    std::vector<uint8_t> stream(message.size() + 64);
    z_stream deflater;
    std::memset(&deflater, 0, sizeof deflater);
    if (reuse && deflateInit2(&deflater, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        state.SkipWithError("deflateInit2");
        return;
    }
    for (auto _ : state) {
        if (reuse) {
            deflateReset(&deflater);
        } else {
            std::memset(&deflater, 0, sizeof deflater);
            deflateInit2(&deflater, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        }
        deflater.next_in = message.data();
        deflater.avail_in = static_cast<uInt>(message.size());
        deflater.next_out = stream.data();
        deflater.avail_out = static_cast<uInt>(stream.size());
        benchmark::DoNotOptimize(deflate(&deflater, Z_FINISH));
        if (!reuse) {
            deflateEnd(&deflater);
        }
    }
    if (reuse) {
        deflateEnd(&deflater);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ZlibDeflate)->Apply(SetZlibArgs);

void BM_ZlibInflate(benchmark::State& state) {
    const auto message = MakeMessage(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    const bool reuse = state.range(2) != 0;
    std::vector<uint8_t> stream(message.size() + 1024);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    z.next_in = message.data();
    z.avail_in = static_cast<uInt>(message.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);

    std::vector<uint8_t> output(message.size());
    std::memset(&z, 0, sizeof z);
    if (reuse && inflateInit2(&z, 31) != Z_OK) {
        state.SkipWithError("inflateInit2");
        return;
    }
    for (auto _ : state) {
        if (reuse) {
            inflateReset(&z);
        } else {
            std::memset(&z, 0, sizeof z);
            inflateInit2(&z, 31);
        }
        z.next_in = stream.data();
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
        if (!reuse) {
            inflateEnd(&z);
        }
    }
    if (reuse) {
        inflateEnd(&z);
    }
    if (output != message) {
        state.SkipWithError("inflate did not give the message back");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ZlibInflate)->Apply(SetZlibArgs);

void SetShapeArgs(benchmark::internal::Benchmark* b) {
    for (int64_t size : {16, 1120, 1121, 16 * 1024, 1024 * 1024}) {
        for (int64_t compressible : {1, 0}) {
            b->Args({size, compressible});
        }
    }
    b->ArgNames({"bytes", "compressible"});
}

void BM_SendToPeer(benchmark::State& state) {
    const auto message = MakeMessage(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    CountingObserver observer;
    CountingClient client(&observer);
    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state) {
        client.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["packets/msg"] = static_cast<double>(observer.packetCount) / iterations;
    state.counters["allocs/msg"] = static_cast<double>(AllocationCount() - allocationsBefore) / iterations;
}
BENCHMARK(BM_SendToPeer)->Apply(SetShapeArgs);

void BM_RecvPacket(benchmark::State& state) {
    const auto message = MakeMessage(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
    CountingObserver sender;
    sender.keepPackets = true;
    {
        CountingClient source(&sender);
        source.SendToPeer(message.data(), static_cast<int32_t>(message.size()));
    }
    CountingObserver receiverObserver;
    CountingClient receiver(&receiverObserver);
    // Warm the channel so that steady-state allocations are measured.
    for (const auto& packet : sender.packets) {
        receiver.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
    }
    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state) {
        for (const auto& packet : sender.packets) {
            receiver.RecvPacket(-1, reinterpret_cast<const char*>(packet.data()));
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    if (receiver.bytes != (state.iterations() + 1) * message.size()) {
        state.SkipWithError("reassembly delivered the wrong number of bytes");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["allocs/msg"] = static_cast<double>(AllocationCount() - allocationsBefore) / iterations;
}
BENCHMARK(BM_RecvPacket)->Apply(SetShapeArgs);

void BM_PostTaskAndRun(benchmark::State& state) {
    MessageQueBase queue;
    queue.StartWorker();
    std::atomic<uint64_t> ran{0};
    uint64_t posted = 0;
    for (auto _ : state) {
        queue.PostTask([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        ++posted;
    }
    // The stop serves every accepted task, so the time includes their runs.
    queue.StopWorker();
    if (ran.load() != posted) {
        state.SkipWithError("tasks were lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(posted));
}
BENCHMARK(BM_PostTaskAndRun)->UseRealTime();

void BM_LogPrintfToObserver(benchmark::State& state) {
    CountingObserver observer;
    CountingClient client(&observer);
    const uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state) {
        LogPrintf("[MirelRdpClient]  CreateDisk %s, %s\n", "A", "B:");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/line"] =
        static_cast<double>(AllocationCount() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LogPrintfToObserver);

}  // namespace
}  // namespace mirel_rdp::bench

BENCHMARK_MAIN();
