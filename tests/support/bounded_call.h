#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mirel_rdp::test_support {

// Runs `call` on a thread of its own and waits for it for `limit`. A call
// that hangs cannot be abandoned (it holds the client), so the test process
// then ends at once with a line naming `what`, instead of waiting for the
// test runner's time-out.
void FinishesWithin(std::chrono::seconds limit, const std::string& what, const std::function<void()>& call);

// Looks at `condition` again and again, for state that shows in no callback
// (a count of threads, of mappings), until it holds or `limit` has passed;
// answers whether it held.
bool HoldsBefore(std::chrono::seconds limit, const std::function<bool()>& condition);

// The same for a condition that must hold: when it has not held within
// `limit`, the test process ends as with AbandonTest, naming `what`.
void HoldsWithin(std::chrono::seconds limit, const std::string& what, const std::function<bool()>& condition);

// Ends the test process at once with `why` on standard error: for a wait that
// failed while the client may still be stuck, where returning would only
// hang in the client's destruction.
[[noreturn]] void AbandonTest(const std::string& why);

}  // namespace mirel_rdp::test_support
