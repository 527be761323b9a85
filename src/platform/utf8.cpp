/*
 * Turns zero-terminated UTF-8 into UTF-16 in two ways. The strict decoder gives up at the first
 * bad sequence, while the lenient one puts a replacement character in its place and goes on. Both
 * copy ASCII directly, gather six bits from each continuation byte and hand the finished value to
 * AppendCodePoint, which relies on them to have checked its upper limit.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace mirel_rdp::platform {

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

// The value must not exceed 0x10FFFF, or the first unit would leave the high surrogate range.
// Example: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits
// 0x200 give 0xDE00.
void AppendCodePoint(uint32_t value, std::u16string& out) {
    if (value > 0xFFFF) {
        value -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(value));
    }
}

bool IsContinuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Lead bytes of the old six-byte UTF-8 are accepted as the command-line
// decoder of the launcher always has; the value check rejects what they
// cannot express as UTF-16.
int ContinuationCount(unsigned char lead, uint32_t& valueBits) {
    // Tested from the highest lead down, so each test needs only a lower bound. Two bits here plus
    // five times six make 32, so the value cannot overflow uint32_t.
    if (lead >= 0xFC) {
        valueBits = lead & 0x03;
        return 5;
    }
    if (lead >= 0xF8) {
        valueBits = lead & 0x03;
        return 4;
    }
    if (lead >= 0xF0) {
        valueBits = lead & 0x07;
        return 3;
    }
    if (lead >= 0xE0) {
        valueBits = lead & 0x0F;
        return 2;
    }
    valueBits = lead & 0x1F;
    return 1;
}

}  // namespace

// On failure, out keeps what was decoded before the bad sequence.
bool DecodeCommandLine(const char* utf8, std::u16string& out) {
    out.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    for (size_t i = 0; bytes[i] != 0;) {
        const unsigned char lead = bytes[i++];
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        if (IsContinuation(lead)) {
            return false;
        }
        uint32_t value = 0;
        const int count = ContinuationCount(lead, value);
        for (int k = 0; k < count; ++k) {
            const unsigned char next = bytes[i];
            if (!IsContinuation(next)) {
                return false;  // also the terminating zero: a cut-off sequence
            }
            value = (value << 6) | (next & 0x3F);
            ++i;
        }
        // Example: F5 80 80 80 gives 0x140000 and fails here.
        if (value > 0x10FFFF) {
            return false;
        }
        AppendCodePoint(value, out);
    }
    return true;
}

std::u16string Utf8ToUtf16Lenient(const char* utf8) {
    std::u16string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    for (size_t i = 0; bytes[i] != 0;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Well-formed modern UTF-8 only: at most four bytes, no overlong
        // forms, no surrogates. Anything else is one U+FFFD per bad byte run.
        int count = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        // C0 and C1 could only begin overlong forms, and leads above F4 only values beyond
        // 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(ReplacementCharacter);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int taken = 0;
        while (taken < count && IsContinuation(bytes[j])) {
            value = (value << 6) | (bytes[j] & 0x3F);
            ++j;
            ++taken;
        }
        // The minimum catches overlong forms: E0 80 80 has both its continuation bytes but yields
        // 0, below 0x800.
        const bool valid = taken == count && value >= minimum && value <= 0x10FFFF &&
                           !(value >= 0xD800 && value <= 0xDFFF);
        if (valid) {
            AppendCodePoint(value, out);
        } else {
            out.push_back(ReplacementCharacter);
        }
        // Resumes at the first byte not taken, so E2 82 41 gives one U+FFFD and then the letter A.
        i = j;
    }
    return out;
}

}  // namespace mirel_rdp::platform
