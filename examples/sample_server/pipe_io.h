#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message.h"

namespace sample_server {

// Reads the next whole message from standard input. False at the end of the
// input, and also when a header announces an impossible length: the stream
// cannot be trusted after that, so `error` says why and the program ends.
// Called by the input thread (main) alone.
bool ReadMessage(Message& message, std::string& error);

// Standard output belongs to a writer thread (output_queue.h), started
// before the first message and ended after the last.
void StartOutput();
// Wakes a WriteBulk that waits for room and refuses every later one: the
// input has ended, and a share on its way stops where it is.
void RefuseBulk();
// Writes what is queued, then ends the writer thread. After RefuseBulk and
// once nothing else posts.
void FinishOutput();

// Queues one whole message for the client, from any thread; never waits.
// For replies, notifications and log texts.
void WriteMessage(std::vector<uint8_t> bytes);
// Queues file data of a share; waits while much is queued. False once
// nothing more of it will be sent (the output has gone or is finishing).
bool WriteBulk(std::vector<uint8_t> bytes);

// A log text for the client (MsgServerLog), which hands it to the host's
// onLog as it stands. Never waits.
void LogText(std::string_view text);

// The client has gone: nothing more can be delivered.
bool OutputBroken();

}  // namespace sample_server
