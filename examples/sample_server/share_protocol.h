#pragma once

#include <cstddef>
#include <cstdint>

namespace sample_server {

// How two sample servers copy a shared folder. These messages travel on
// channel 1, which the clients relay between the two server programs
// unchanged; the types below are this sample's own, the client never
// looks at them. Texts are a 32-bit byte count and UTF-8 bytes; numbers
// are little-endian.
inline constexpr uint16_t ShareChannel = 1;

enum ShareMessageType : uint16_t {
    // text share name, text folder on the sharing side, u32 file count,
    // u64 total bytes
    ShareBegin = 1,
    // text path relative to the shared folder ('/' between the parts),
    // u64 size
    FileBegin = 2,
    // the next bytes of the file: the whole body
    FileData = 3,
    // u32 CRC-32 of the whole file
    FileEnd = 4,
    // no body
    ShareEnd = 5,
    // text share name
    ShareRemoved = 6,
    // no body
    AllSharesRemoved = 7,
};

// Large enough that headers cost nothing, small enough that progress shows.
inline constexpr size_t FileChunkSize = 64 * 1024;

}  // namespace sample_server
