#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace demo {

struct FolderComparison {
    bool same = false;
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::string difference;  // the first one found, when not the same
};

// Every regular file below `original` must be in `copy` with the same
// bytes, and `copy` must hold nothing else.
FolderComparison CompareFolders(const std::filesystem::path& original, const std::filesystem::path& copy);

}  // namespace demo
