#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message.h"

namespace sample_server {

// Reads the next whole message from standard input. False at the end of the
// input, and also when a header announces an impossible length: the stream
// cannot be trusted after that, so `error` says why and the program ends.
bool ReadMessage(Message& message, std::string& error);

// Writes one whole message to standard output and flushes it, so that the
// client sees it at once. A failed write is remembered in OutputBroken().
void WriteMessage(const std::vector<uint8_t>& bytes);

// A log text for the client (MsgServerLog), which hands it to the host's
// onLog as it stands.
void LogText(std::string_view text);

// The client has gone: nothing more can be delivered.
bool OutputBroken();

}  // namespace sample_server
