#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sample_server {

// Paths cross the pipes as UTF-8; on Windows a plain std::string would be
// taken as the ANSI code page instead.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// With '/' between the parts on every platform.
inline std::string GenericUtf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace sample_server
