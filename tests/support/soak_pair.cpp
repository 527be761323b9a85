/*
 * Builds a pair's two clients with crossed links, then starts, restarts and releases them as one
 * generation. Open, Restart, ReviveAskedStops, Recreate and Close hold lifecycle from start to
 * end, while currentLock covers only a read or swap of the pointer and is taken inside lifecycle.
 * Open has to come first, because the other four dereference the current generation. Observers are
 * told of a start before the call and of a stop or release after it returns.
 */
#include "support/soak_pair.h"

#include <filesystem>

#include "support/server_fixture.h"
#include "support/soak_stream.h"
#include "support/test_paths.h"

namespace mirel_rdp::test_support {

SoakPair::SoakPair(int index, const SoakPlan& plan, SoakLedger& ledger, SoakWatchdog& watchdog,
                   std::string folder)
    : index(index), plan(plan), ledger(ledger), folder(std::move(folder)) {
    // The slots belong to the pair, so the links of successive generations reuse the same two.
    for (int side = 0; side < 2; ++side) {
        relaySlots[static_cast<size_t>(side)] =
            &watchdog.NewSlot("the reader thread of pair " + std::to_string(index) + " client " +
                              std::string(1, char('A' + side)));
    }
}

std::shared_ptr<PairGeneration> SoakPair::Current() {
    std::lock_guard<std::mutex> guard(currentLock);
    return current;
}

// A restart within a generation gets the same tag file and seed again, so the server program
// counts its tag on and mixes it into the stream. A new generation changes both.
std::string SoakPair::CommandLine(int side) const {
    const std::string tagFile =
        (std::filesystem::path(folder) / ("pair" + std::to_string(index) + "-" + std::to_string(generations) +
                                          "-" + std::to_string(side) + ".tag"))
            .string();
    // The pair fills the upper 32 bits, generation and side the lower: generation 3, side 1 gives
    // 7.
    const uint64_t seed =
        soak::Mix(plan.seed ^ soak::Mix((uint64_t(index) << 32) | (generations << 1) | side));
    return CommandLineOf(TestProgramPath("mrdp-soak-server"),
                         {"--tag-file", tagFile, "--seed", std::to_string(seed), "--rate-kib",
                          std::to_string(plan.rateKib), "--max-length", std::to_string(plan.maxLength)});
}

std::shared_ptr<PairGeneration> SoakPair::Make() {
    ++generations;
    auto generation = std::make_shared<PairGeneration>();
    for (int side = 0; side < 2; ++side) {
        generation->sides[static_cast<size_t>(side)] = std::make_unique<SoakSide>(ledger, index, side);
    }
    // A second loop, because each link refers to the opposite side, which must already exist.
    for (int side = 0; side < 2; ++side) {
        SoakSide& from = *generation->sides[static_cast<size_t>(side)];
        SoakSide& to = *generation->sides[static_cast<size_t>(1 - side)];
        generation->links[static_cast<size_t>(side)] =
            std::make_unique<SoakLink>(to, *relaySlots[static_cast<size_t>(side)],
                                       soak::Mix(plan.seed + generations * 64 + index * 2 + side));
        from.client = IMRDPClient::createNew(from.observer.get());
        from.observer->Attach(from.client, generation->links[static_cast<size_t>(side)].get());
    }
    return generation;
}

void SoakPair::Start(SoakSide& side, SoakWatchdog::Slot& slot) {
    const std::string commandLine = CommandLine(side.side);
    side.observer->Starting();
    const WatchedCall call(slot, "StartServer", index);
    side.client->StartServer(commandLine.c_str(), false);
}

void SoakPair::Stop(SoakSide& side, SoakWatchdog::Slot& slot) {
    {
        const WatchedCall call(slot, "StopServer", index);
        side.client->StopServer();
    }
    // Only now, since callbacks may still arrive while StopServer runs.
    side.observer->Stopped();
}

void SoakPair::StartFresh(SoakWatchdog::Slot& slot) {
    std::shared_ptr<PairGeneration> fresh = Make();
    {
        // Published before the clients start, and unlocked again so that Current() never waits for
        // a StartServer.
        std::lock_guard<std::mutex> replace(currentLock);
        current = fresh;
    }
    for (auto& side : fresh->sides) {
        Start(*side, slot);
    }
}

void SoakPair::Open(SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(lifecycle);
    StartFresh(slot);
}

void SoakPair::Restart(int side, SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(lifecycle);
    // The reference outlives the temporary pointer: current keeps the generation alive, and
    // lifecycle prevents its replacement.
    SoakSide& restarted = *Current()->sides[static_cast<size_t>(side)];
    Stop(restarted, slot);
    Start(restarted, slot);
}

void SoakPair::ReviveAskedStops(SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(lifecycle);
    for (auto& side : Current()->sides) {
        // Asking clears the request, so one request leads to one restart.
        if (side->observer->TakeStopAsked()) {
            Stop(*side, slot);
            Start(*side, slot);
        }
    }
}

void SoakPair::ReleaseGeneration(PairGeneration& generation, bool stopFirst, SoakWatchdog::Slot& slot) {
    if (stopFirst) {
        for (auto& side : generation.sides) {
            Stop(*side, slot);
        }
    }
    // Both gates are drained before either client is released, since each side's link leads to the
    // other side.
    for (auto& side : generation.sides) {
        const WatchedCall call(slot, "waiting for the host's callers to leave a client", index);
        side->gate.CloseAndDrain();
    }
    for (auto& side : generation.sides) {
        {
            const WatchedCall call(slot, "Release", index);
            side->client->Release();
        }
        side->observer->Released();
    }
}

void SoakPair::Recreate(bool stopFirst, SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(lifecycle);
    retired.push_back(Current());
    ReleaseGeneration(*retired.back(), stopFirst, slot);
    StartFresh(slot);
}

void SoakPair::Close(bool stopFirst, SoakWatchdog::Slot& slot) {
    std::lock_guard<std::mutex> guard(lifecycle);
    // Current() keeps returning this generation after the close, with its gates shut.
    retired.push_back(Current());
    ReleaseGeneration(*retired.back(), stopFirst, slot);
}

}  // namespace mirel_rdp::test_support
