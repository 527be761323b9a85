#pragma once

#include <cstdint>
#include <vector>

namespace mirel_rdp {

// The channel-0 request messages, built whole (header and body) with the
// given request id. A null string is sent as the empty string. A message
// that would exceed MaxMessageLength comes back empty.
std::vector<uint8_t> BuildCreateDisk(int32_t id, const char* first, const char* second);
std::vector<uint8_t> BuildDestoryDisk(int32_t id, const char* name);
std::vector<uint8_t> BuildDestoryDisks(int32_t id);
std::vector<uint8_t> BuildControlCode(int32_t id, uint8_t code);
std::vector<uint8_t> BuildAddSharedDirectory(int32_t id, const char* first, const char* second);
std::vector<uint8_t> BuildRemoveSharedDirectory(int32_t id, const char* first);

}  // namespace mirel_rdp
