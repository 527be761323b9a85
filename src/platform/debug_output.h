#pragma once

namespace mirel_rdp::platform {

// Writes a zero-terminated UTF-8 text to the debugger output. On Windows the
// text is converted to UTF-16 (invalid sequences become U+FFFD) and passed to
// OutputDebugStringW; on POSIX the debugger output is standard error, written
// with one write call so that lines of several threads never mix. Never throws.
void WriteDebugText(const char* utf8) noexcept;

// Whether the debugger output is this process's standard error, so that a
// test can read it back.
#if defined(_WIN32)
inline constexpr bool DebugOutputIsStandardError = false;
#else
inline constexpr bool DebugOutputIsStandardError = true;
#endif

}  // namespace mirel_rdp::platform
