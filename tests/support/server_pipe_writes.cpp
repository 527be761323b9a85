#include "support/server_pipe_writes.h"

namespace mirel_rdp::test_support {

bool WriteAll(platform::ProcessHandleSet& set, const std::vector<uint8_t>& bytes) {
    for (uint32_t done = 0; done < bytes.size();) {
        uint32_t written = 0;
        if (!platform::WriteToPipe(set.writePipe, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done),
                                   written)) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace mirel_rdp::test_support
