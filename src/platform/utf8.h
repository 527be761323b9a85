#pragma once

#include <string>

namespace mirel_rdp::platform {

// Strict decoding of a command line: a byte 0x80-0xBF where a character
// should begin, a missing continuation byte, a value above 0x10FFFF or a
// sequence cut off by the end fails (false). Lead bytes up to 0xFF are taken
// with their continuation bytes; overlong forms and surrogate values are not
// rejected. Code points above U+FFFF become surrogate pairs.
bool DecodeCommandLine(const char* utf8, std::u16string& out);

// Lenient conversion for diagnostics: every invalid or cut-off sequence
// becomes U+FFFD, code points above U+FFFF become surrogate pairs.
std::u16string Utf8ToUtf16Lenient(const char* utf8);

}  // namespace mirel_rdp::platform
