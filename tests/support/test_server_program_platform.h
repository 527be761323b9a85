#pragma once

#include <string>
#include <vector>

// What the test server program does differently on each platform; the
// program's logic stays one source.

// Standard input and output pass every byte as it is.
void UseBinaryStandardStreams();
// The program's arguments as UTF-8, whatever the platform's own encoding.
std::vector<std::string> ArgumentsAsUtf8(int argc, char** argv);
// Starts a copy of this program with --hold-output RELEASE MARKER that shares
// only the standard output and has no input, and does not wait for it.
void StartHoldingCopy(const std::string& release, const std::string& marker);
// Takes an exclusive lock on PATH (made if missing) that this process holds
// until it ends, so that a test can wait for its end with a blocking lock.
void LockFileForLife(const std::string& path);
