#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirel_rdp::bench {

// Whole pipe messages from a descriptor, read in large chunks so that a
// relay program is never what limits the relay.
class MessageStream {
public:
    // `largest`: the largest message expected, so that one and a chunk fit
    // from the start; a larger one grows the buffer.
    MessageStream(int fd, size_t largest);

    // The next whole message, valid until the next call; false at the end of
    // the data or on a length outside what a pipe message may have.
    bool Next(const uint8_t*& message, size_t& size);

private:
    const int fd;
    std::vector<uint8_t> buffer;
    size_t begin = 0;
    size_t end = 0;
};

}  // namespace mirel_rdp::bench
