#pragma once

#include <string>
#include <string_view>

namespace sample_server {

// The most of a name from outside that a log text quotes.
inline constexpr size_t MaxQuotedBytes = 200;

// The name as a log text shows it: longer names are cut at a character
// boundary and end in "...", so that a hostile name of many megabytes
// cannot make a log text of many megabytes.
std::string Quoted(std::string_view name);

}  // namespace sample_server
