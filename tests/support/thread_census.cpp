/*
 * Takes a process census between two gates: a latch that the threads open after their act, and a
 * promise that lets them end.
 */
#include "support/thread_census.h"

#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace mirel_rdp::test_support {

ProcessCensus CensusWhileThreadsLive(int count, const std::function<void(int)>& act) {
    std::latch acted(count);
    std::promise<void> counted;
    const std::shared_future<void> mayEnd = counted.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&act, &acted, mayEnd, i] {
            act(i);
            acted.count_down();
            // Keeps the thread alive until the census is taken; every thread has its own copy of
            // the shared future.
            mayEnd.wait();
        });
    }
    acted.wait();
    ProcessCensus census = TakeCensus();
    counted.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return census;
}

}  // namespace mirel_rdp::test_support
