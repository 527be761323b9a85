#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace demo {

// Writes a set of sample files into `folder` (made when missing), the same
// bytes on every run of the same `variant`: text that compresses well,
// random bytes that do not, an empty file, files whose messages sit just
// below and above the size at which the library starts compressing, nested
// folders and a name that is not ASCII: about 5 MB. Beyond the standard set, files of
// bulk/ bring it to about `megabytes` MB, half of them random and half text.
// Another variant gives other bytes, so that two sides' shares differ.
// Written a piece at a time: a large set costs no memory.
bool MakeSampleFiles(const std::filesystem::path& folder, uint64_t megabytes, int variant,
                     std::string& error);

}  // namespace demo
