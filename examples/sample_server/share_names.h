#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sample_server {

// The longest name of one file or folder, and of a whole relative path, in
// bytes of UTF-8: what common file systems accept.
inline constexpr size_t MaxNameBytes = 255;
inline constexpr size_t MaxPathBytes = 4096;

// Whether one file or folder name may cross between two servers. The rules
// are those of Windows on every platform, so that a share sent from Linux
// can be written safely on Windows: not empty, "." or "..", no separator,
// drive or stream colon, wildcard or control character, no reserved device
// name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, also with an extension),
// no trailing dot or space, at most MaxNameBytes.
bool IsPortableName(std::string_view name);

// A path from the other side, '/' between its parts, as a path below our own
// folder; nothing if any part is not portable or the path is too long.
std::optional<std::filesystem::path> SafeRelativePath(std::string_view text);

}  // namespace sample_server
