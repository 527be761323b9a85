// One seeded soak that mixes everything: client pairs relayed in process,
// server programs that send and check numbered messages of every size on
// random channels, and faults at random times from several host threads.
// Throughout, every delivered message is whole and in order per channel,
// with gaps only where a fault allowed one, no callback comes when none may,
// no call hangs and memory stays within its bound; at the end, once every
// client is released, the process holds what it held before.
//
// A failure names its seed; MIREL_RDP_SOAK_SEED=N replays it,
// MIREL_RDP_SOAK_SECONDS=N sets the length.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process_census.h"
#include "support/reliability_counts.h"
#include "support/reliability_fixture.h"
#include "support/soak_hostile.h"
#include "support/soak_ledger.h"
#include "support/soak_pair.h"
#include "support/soak_plan.h"
#include "support/soak_stream.h"
#include "support/soak_watchdog.h"

namespace mirel_rdp {
namespace {

using test_support::CallbackCall;
using test_support::PairGeneration;
using test_support::SoakLedger;
using test_support::SoakPair;
using test_support::SoakPlan;
using test_support::SoakWatchdog;
using Clock = std::chrono::steady_clock;

constexpr size_t MiB = size_t{1} << 20;
// What a pair may hold: twice the bound of bytes waiting for a server
// program, and room for the messages in flight.
constexpr size_t ResidentPerPair = 2 * 32 * MiB + 64 * MiB;

enum class Fault {
    Kill,
    KillMidMessage,
    EndByItself,
    Restart,
    RestartBoth,
    Recreate,
    HostileStream,
    HostileChannelZero,
    LinkDrop,
    Hold,
    Burst,
    StopInCallback,
    StartInCallback,
    ReleaseInCallback,
};

struct WeightedFault {
    Fault fault;
    const char* name;
    int weight;
};

constexpr WeightedFault Faults[] = {
    {Fault::Kill, "kill", 5},
    {Fault::KillMidMessage, "kill-mid-message", 5},
    {Fault::EndByItself, "end-by-itself", 3},
    {Fault::Restart, "restart", 6},
    {Fault::RestartBoth, "restart-both", 2},
    {Fault::Recreate, "recreate", 3},
    {Fault::HostileStream, "hostile-stream", 10},
    {Fault::HostileChannelZero, "hostile-channel-0", 8},
    {Fault::LinkDrop, "link-drop", 8},
    {Fault::Hold, "hold", 6},
    {Fault::Burst, "burst", 3},
    {Fault::StopInCallback, "arm-StopServer", 2},
    {Fault::StartInCallback, "arm-StartServer", 2},
    {Fault::ReleaseInCallback, "arm-Release", 2},
};

const WeightedFault& PickFault(std::mt19937_64& random) {
    int total = 0;
    for (const WeightedFault& fault : Faults) {
        total += fault.weight;
    }
    int pick = static_cast<int>(random() % static_cast<uint64_t>(total));
    for (const WeightedFault& fault : Faults) {
        if (pick < fault.weight) {
            return fault;
        }
        pick -= fault.weight;
    }
    return Faults[0];
}

int64_t Between(std::mt19937_64& random, int64_t low, int64_t high) {
    return low + static_cast<int64_t>(random() % static_cast<uint64_t>(high - low + 1));
}

// One fault thread: at random times, a random fault on a random pair.
class FaultThread {
public:
    FaultThread(int number, const SoakPlan& plan, std::vector<std::unique_ptr<SoakPair>>& pairs,
                SoakLedger& ledger, SoakWatchdog& watchdog)
        : plan(plan),
          pairs(pairs),
          ledger(ledger),
          slot(watchdog.NewSlot("fault thread " + std::to_string(number))),
          random(soak::Mix(plan.seed * 131 + static_cast<uint64_t>(number))) {}

    void Run(Clock::time_point until) {
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Between(random, 20, 300)));
            SoakPair& pair = *pairs[random() % pairs.size()];
            pair.ReviveAskedStops(slot);
            const WeightedFault& fault = PickFault(random);
            const int side = static_cast<int>(random() % 2);
            ledger.CountFault(fault.name, "pair " + std::to_string(pair.Index()) + " client " +
                                              std::string(1, static_cast<char>('A' + side)));
            Make(fault.fault, pair, side);
        }
    }

private:
    void Command(SoakPair& pair, int side, const std::string& command) {
        pair.Current()->sides[static_cast<size_t>(side)]->SendOnChannelZero(
            soak::CommandMessage(command), random() % 2 == 0, slot, "RecvPacket (command)");
    }

    // A server that ended is relaunched by its client after a pause; the
    // host sometimes does not wait for it.
    void MaybeRestartSoon(SoakPair& pair, int side) {
        if (random() % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Between(random, 0, 500)));
            pair.Restart(side, slot);
        }
    }

    void Make(Fault fault, SoakPair& pair, int side) {
        const std::shared_ptr<PairGeneration> generation = pair.Current();
        test_support::SoakSide& target = *generation->sides[static_cast<size_t>(side)];
        switch (fault) {
            case Fault::Kill:
                Command(pair, side, "die");
                MaybeRestartSoon(pair, side);
                break;
            case Fault::KillMidMessage:
                Command(pair, side, "die-mid");
                MaybeRestartSoon(pair, side);
                break;
            case Fault::EndByItself:
                Command(pair, side, "exit");
                MaybeRestartSoon(pair, side);
                break;
            case Fault::Restart:
                pair.Restart(side, slot);
                break;
            case Fault::RestartBoth:
                pair.Restart(0, slot);
                pair.Restart(1, slot);
                break;
            case Fault::Recreate:
                pair.Recreate(random() % 2 == 0, slot);
                break;
            case Fault::HostileStream:
                generation->links[static_cast<size_t>(1 - side)]->HostileAfterNextMessage();
                break;
            case Fault::HostileChannelZero:
                for (int64_t batch = Between(random, 1, 4); batch > 0; --batch) {
                    target.SendHostileOnChannelZero(test_support::HostileChannelZeroPackets(random), slot);
                }
                break;
            case Fault::LinkDrop:
                generation->links[static_cast<size_t>(side)]->DropFor(
                    std::chrono::milliseconds(Between(random, 20, 600)));
                break;
            case Fault::Hold:
                Command(pair, side, "hold " + std::to_string(Between(random, 50, 1500)));
                break;
            case Fault::Burst:
                if (random() % 2 == 0) {
                    Command(pair, side, "hold " + std::to_string(Between(random, 200, 1000)));
                }
                for (int i = 0; i < plan.burstMessages; ++i) {
                    target.SendBurst(static_cast<uint32_t>(MiB - Between(random, 0, 4096)), random() % 8 == 0,
                                     slot);
                }
                break;
            case Fault::StopInCallback:
                target.observer->Arm(CallbackCall::StopServer);
                break;
            case Fault::StartInCallback:
                target.observer->Arm(CallbackCall::StartServer);
                break;
            case Fault::ReleaseInCallback:
                target.observer->Arm(CallbackCall::Release);
                break;
        }
    }

    const SoakPlan& plan;
    std::vector<std::unique_ptr<SoakPair>>& pairs;
    SoakLedger& ledger;
    SoakWatchdog::Slot& slot;
    std::mt19937_64 random;
};

// Until traffic has gone both ways in the pair: each side's server program
// has reported good messages from the other.
void WaitForTrafficBothWays(SoakPair& pair, std::chrono::seconds limit) {
    const std::shared_ptr<PairGeneration> generation = pair.Current();
    for (const auto& side : generation->sides) {
        EXPECT_TRUE(side->observer->WaitForGoodReport(limit))
            << "pair " << pair.Index() << " client " << static_cast<char>('A' + side->side)
            << " had no good message within " << limit.count() << " s";
    }
}

// What the process keeps once it has made a client (the compression pool
// comes and goes with the clients; the runtime's own objects stay) goes
// into the baseline: one short pair life first, with traffic both ways.
void WarmUp(const SoakPlan& plan, SoakLedger& ledger, SoakWatchdog& watchdog, const std::string& folder) {
    SoakPair pair(0, plan, ledger, watchdog, folder);
    SoakWatchdog::Slot& slot = watchdog.NewSlot("the test thread (warm-up)");
    pair.Open(slot);
    WaitForTrafficBothWays(pair, plan.hangLimit);
    pair.Close(true, slot);
}

// Where the platform lists them (Linux: /proc/self/fd), the open
// descriptors and what each one is, for the message of a failed count.
std::string OpenDescriptors() {
    std::string list;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        list += " " + entry.path().filename().string() + "=" +
                std::filesystem::read_symlink(entry.path(), unreadable).string();
    }
    return list;
}

TEST(SoakTest, MixedFaultsKeepMessagesWholeAndInOrderAndLeaveNothingBehind) {
    const SoakPlan plan = test_support::PlanSoak();
    std::printf("soak: %s; replay with MIREL_RDP_SOAK_SEED=%llu\n", test_support::Describe(plan).c_str(),
                static_cast<unsigned long long>(plan.seed));
    std::fflush(stdout);
    SCOPED_TRACE("soak seed " + std::to_string(plan.seed) +
                 " (replay with MIREL_RDP_SOAK_SEED=" + std::to_string(plan.seed) + ")");
    test_support::RaiseDescriptorLimit(static_cast<size_t>(plan.pairs) * 64 + 256);
    test_support::TempFolder folder("soak");

    SoakLedger ledger(plan.pairs);
    std::atomic<size_t> peakResident{0};
    // A census opens descriptors of its own while it counts: one at a time.
    std::mutex censusLock;  // the watchdog thread, which samples the resident size, and the test thread
    const auto census = [&censusLock] {
        std::lock_guard<std::mutex> guard(censusLock);
        return test_support::TakeCensus();
    };
    SoakWatchdog watchdog(plan.seed, plan.hangLimit, [&] {
        if (const auto resident = census().residentBytes) {
            size_t peak = peakResident.load();
            while (*resident > peak && !peakResident.compare_exchange_weak(peak, *resident)) {
            }
        }
    });
    const test_support::ProcessCensus beforeWarmUp = census();
    WarmUp(plan, ledger, watchdog, folder.Path());
    // Once the warm-up's threads and server programs are gone.
    const test_support::ProcessCensus baseline = test_support::SettledCensus(beforeWarmUp, census);
    const std::string descriptorsAtStart = [&] {
        std::lock_guard<std::mutex> guard(censusLock);
        return OpenDescriptors();
    }();
    peakResident.store(0);

    SoakWatchdog::Slot& testSlot = watchdog.NewSlot("the test thread");
    std::vector<std::unique_ptr<SoakPair>> pairs;
    for (int index = 0; index < plan.pairs; ++index) {
        pairs.push_back(std::make_unique<SoakPair>(index, plan, ledger, watchdog, folder.Path()));
        pairs.back()->Open(testSlot);
    }
    // Traffic alone until every pair carries it, then the faults.
    for (const auto& pair : pairs) {
        WaitForTrafficBothWays(*pair, plan.hangLimit);
    }

    const Clock::time_point until = Clock::now() + plan.duration;
    std::vector<std::unique_ptr<FaultThread>> faultThreads;
    std::vector<std::thread> threads;
    for (int number = 0; number < plan.faultThreads; ++number) {
        faultThreads.push_back(std::make_unique<FaultThread>(number, plan, pairs, ledger, watchdog));
        threads.emplace_back([&thread = *faultThreads.back(), until] { thread.Run(until); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::mt19937_64 random(plan.seed);
    for (auto& pair : pairs) {
        pair->Close(random() % 2 == 0, testSlot);
    }
    const std::string summary = ledger.Summary();
    pairs.clear();
    std::printf("soak: %s\n", summary.c_str());

    const std::vector<std::string> violations = ledger.Violations();
    for (const std::string& violation : violations) {
        ADD_FAILURE() << violation;
    }
    if (!violations.empty()) {
        std::printf("soak: the run up to the first violation and after it:\n%s",
                    ledger.TimelineOfFirstViolation().c_str());
    }
    const std::vector<uint64_t> good = ledger.GoodMessagesPerPair();
    for (size_t index = 0; index < good.size(); ++index) {
        EXPECT_GT(good[index], 0u) << "pair " << index << " delivered nothing whole";
    }
    if (ledger.FaultCount("StartServer-in-callback") + ledger.FaultCount("Release-in-callback") > 0) {
        EXPECT_GT(ledger.RefusalLines(), 0u) << "a lifecycle call from a callback was refused without a line";
    }
    if (plan.checkResidentSize && baseline.residentBytes) {
        const size_t bound = *baseline.residentBytes + static_cast<size_t>(plan.pairs) * ResidentPerPair;
        EXPECT_LE(peakResident.load(), bound) << "peak resident size " << (peakResident.load() >> 20)
                                              << " MiB, bound " << (bound >> 20) << " MiB";
    }

    const test_support::ProcessCensus after = test_support::SettledCensus(baseline, census);
    if (after.descriptors && baseline.descriptors) {
        std::lock_guard<std::mutex> guard(censusLock);
        EXPECT_EQ(*after.descriptors, *baseline.descriptors)
            << "descriptors left open; now:" << OpenDescriptors() << "; at the start:" << descriptorsAtStart;
    }
    if (after.threads && baseline.threads) {
        EXPECT_EQ(*after.threads, *baseline.threads) << "threads left running";
    }
    ASSERT_TRUE(after.children.has_value() && baseline.children.has_value());
    EXPECT_EQ(after.children->size(), baseline.children->size()) << "server processes left behind";
}

}  // namespace
}  // namespace mirel_rdp
