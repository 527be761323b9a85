#pragma once

#include <cstddef>
#include <cstdint>

// What mrdp-soak-server does differently on each platform.

// Standard input passes every byte as it is.
void MakeStandardInputBinary();

// All of `bytes` to standard output through the system's own write; false
// once the output has failed. The program ends wherever its writer thread
// is, so no byte may wait in the C runtime's buffer: msvcrt (Wine's, at
// least) flushes standard output once more as the process exits, even after
// a thread that had written the buffer was cut off before emptying it, and
// the last message would reach the client twice.
bool WriteStandardOutput(const uint8_t* bytes, size_t size);
