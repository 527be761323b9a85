#pragma once

#include <string>

namespace mirel_rdp::test_support {

// Waits until no process holds a lock on PATH, then returns; at once when
// the file is missing. A process of the tests that locks a file for its
// whole life (the test server's output holder) ends this wait as it ends,
// which no other call can wait for on both platforms without being its
// parent.
void WaitUntilFileUnlocked(const std::string& path);

}  // namespace mirel_rdp::test_support
