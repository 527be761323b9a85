/*
 * Captures standard error through GoogleTest's own capture, which starts in the constructor and
 * ends in Finish or else in the destructor.
 */
#include <gtest/gtest.h>

#include "support/debug_output_capture.h"

namespace mirel_rdp::test_support {

namespace {

class StandardErrorCapture final : public DebugOutputCapture {
public:
    StandardErrorCapture() { ::testing::internal::CaptureStderr(); }
    ~StandardErrorCapture() override {
        // GoogleTest allows one stderr capture at a time, so an unfinished one must end here.
        if (!finished) {
            ::testing::internal::GetCapturedStderr();
        }
    }
    std::string Finish() override {
        finished = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool finished = false;
};

}  // namespace

std::unique_ptr<DebugOutputCapture> DebugOutputCapture::Start() {
    return std::make_unique<StandardErrorCapture>();
}

}  // namespace mirel_rdp::test_support
