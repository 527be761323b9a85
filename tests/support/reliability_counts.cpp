/*
 * Picks loop counts and a printable name for the kind of run the tests are in. Environment flags,
 * a compile-time sanitizer check and the test server's file name decide the kind; Valgrind is
 * tested first for both answers.
 */
#include "support/reliability_counts.h"

#include <cstdlib>
#include <cstring>

#include "support/server_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIREL_RDP_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros. Should both checks match, the repeated
// definition is identical and therefore allowed.
#define MIREL_RDP_TEST_SANITIZED 1
#endif

namespace mirel_rdp::test_support {
namespace {

bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    // Just the exact text 1 turns a flag on; unset, 0 or true leaves it off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

bool BuiltWithSanitizer() {
#if defined(MIREL_RDP_TEST_SANITIZED)
    return true;
#else
    return false;
#endif
}

bool SoakRequested() {
    return EnvironmentFlag("MIREL_RDP_SOAK");
}

bool UnderValgrind() {
    return EnvironmentFlag("MIREL_RDP_UNDER_VALGRIND");
}

int PlannedCount(const CountPlan& plan) {
    // A soak under Valgrind would outlast any time-out.
    if (UnderValgrind()) {
        return plan.valgrind;
    }
    // Soak is tested before Wine and sanitizers, so a soak under Wine takes plan.soak, not
    // plan.wine.
    if (SoakRequested()) {
        return plan.soak;
    }
    if (RunsWindowsPrograms()) {
        return plan.wine;
    }
    if (BuiltWithSanitizer()) {
        return plan.sanitized;
    }
    return plan.native;
}

const char* RunKindName() {
    const bool soak = SoakRequested();
    if (UnderValgrind()) {
        return "valgrind";
    }
    if (RunsWindowsPrograms()) {
        return soak ? "wine soak" : "wine";
    }
    if (BuiltWithSanitizer()) {
        return soak ? "sanitizer soak" : "sanitizer";
    }
    return soak ? "native soak" : "native";
}

}  // namespace mirel_rdp::test_support
