#pragma once

#include <filesystem>
#include <string>

namespace demo {

// Writes a set of about 5 MB of sample files into `folder` (made when
// missing), the same bytes on every run: text that compresses well, random
// bytes that do not, an empty file, files whose messages sit just below and
// above the size at which the library starts compressing, nested folders
// and a name that is not ASCII.
bool MakeSampleFiles(const std::filesystem::path& folder, std::string& error);

}  // namespace demo
