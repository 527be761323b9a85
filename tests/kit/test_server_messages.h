#pragma once

#include <cstdint>

namespace mirel_rdp::kit {

// The pipe message types of the tests' server program, shared by the
// program and the fixtures that drive it: a script of commands on channel 0,
// and the program's replies.
inline constexpr uint16_t ScriptType = 0x7E01;
inline constexpr uint16_t ReplyType = 0x7E02;

}  // namespace mirel_rdp::kit
