#pragma once

namespace mirel_rdp::test_support {

// How the reliability tests size their loops: the counts for a plain native
// run, smaller ones where every step costs much more, and the long soak that
// MIREL_RDP_SOAK=1 asks for.
struct CountPlan {
    int native;
    // Under AddressSanitizer or ThreadSanitizer.
    int sanitized;
    // The Windows build under Wine, where each launch is slow.
    int wine;
    // Under Valgrind (MIREL_RDP_UNDER_VALGRIND=1, set by the test that
    // starts it), also in a soak.
    int valgrind;
    // With MIREL_RDP_SOAK=1, in any other run.
    int soak;
};

int PlannedCount(const CountPlan& plan);

// "native", "sanitizer", "wine" (each with " soak" appended in a soak), or
// "valgrind".
const char* RunKindName();

bool BuiltWithSanitizer();
bool SoakRequested();
bool UnderValgrind();

}  // namespace mirel_rdp::test_support
