#pragma once

#include "demo_options.h"
#include "demo_setup.h"

namespace demo {

// Exit statuses of mrdp-demo.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// Both sides in this process, their packets carried in memory.
int RunInMemory(const DemoOptions& options, const DemoSetup& setup);
// One side in this process, its packets carried over TCP.
int RunOverTcp(const DemoOptions& options, const DemoSetup& setup);

// "mrdp-demo: <text>" on standard error.
void PrintError(const std::string& text);

}  // namespace demo
