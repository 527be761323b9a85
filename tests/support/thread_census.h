#pragma once

#include <functional>

#include "support/process_census.h"

namespace mirel_rdp::test_support {

// Runs act(i) on `count` threads at once and takes the census while every
// one of them is still alive after its act: what a thread is given for its
// life is gone again once the thread has ended.
ProcessCensus CensusWhileThreadsLive(int count, const std::function<void(int)>& act);

}  // namespace mirel_rdp::test_support
