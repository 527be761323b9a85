#include "share_names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "utf8_path.h"

namespace sample_server {

namespace {

// Windows opens these as devices whatever the folder, and ignores what
// follows the first dot: "con.txt" is the console too.
bool IsReservedDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    // "CON .txt" is the console as well.
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    static constexpr std::array<std::string_view, 4> devices = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(devices.begin(), devices.end(), stem) != devices.end()) {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

bool HasForbiddenCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    });
}

}  // namespace

bool IsPortableName(std::string_view name) {
    if (name.empty() || name.size() > MaxNameBytes || name == "." || name == "..") {
        return false;
    }
    // Windows drops trailing dots and spaces, so "a." would land on "a".
    if (name.back() == '.' || name.back() == ' ') {
        return false;
    }
    return !HasForbiddenCharacter(name) && !IsReservedDeviceName(name);
}

std::optional<std::filesystem::path> SafeRelativePath(std::string_view text) {
    if (text.size() > MaxPathBytes) {
        return std::nullopt;
    }
    std::filesystem::path result;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (!IsPortableName(part)) {
            return std::nullopt;
        }
        result /= PathFromUtf8(part);
        start = end + 1;
    }
    return result;
}

}  // namespace sample_server
