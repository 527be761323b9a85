#pragma once

#include <cstddef>
#include <cstdint>

namespace sample_server {

// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320). Start with 0
// and feed the data in pieces: Crc32(Crc32(0, a), b) == Crc32(0, a + b).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace sample_server
