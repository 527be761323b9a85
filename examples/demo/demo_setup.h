#pragma once

#include <filesystem>
#include <string>

#include "demo_options.h"
#include "demo_side.h"

namespace demo {

// What both modes need, checked before anything starts.
struct DemoSetup {
    std::string serverPath;
    std::filesystem::path workFolder;
    // Absolute, UTF-8. What A shares in one process, or this side over TCP
    // (empty: it only receives).
    std::string shareFolder;
    // What B shares in one process: the second FOLDER, or the first again.
    std::string secondShareFolder;
    Deadline deadline;
};

// Writes the sample files when asked (A's set into the first folder, B's
// into the second, or into the only folder on side B), finds the server program and makes
// the work folder. False with a one-line `error`.
bool PrepareDemo(const DemoOptions& options, const char* argv0, DemoSetup& setup, std::string& error);

// The command line of the server program of one side, with its own inbox
// below the work folder.
std::string ServerCommandFor(const DemoSetup& setup, const std::string& label);

std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(const std::string& text);

}  // namespace demo
