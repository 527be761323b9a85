// The hot pieces one at a time: the sender, reassembly with inflate, the task
// queue and the log. Each reports bytes per second and allocations per item.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

#include "allocation_counter.h"
#include "bench_messages.h"
#include "client/log.h"
#include "counting_client.h"
#include "queue/message_que_base.h"

namespace mirel_rdp::bench {
namespace {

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
