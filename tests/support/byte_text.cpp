/*
 * Converts hex text to bytes and back; HexBytes accepts what ToHex writes.
 */
#include "support/byte_text.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace mirel_rdp::test_support {

std::vector<uint8_t> HexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != ' ' && c != ',' && c != '\n') {
            throw std::invalid_argument("not a hex byte list: " + text);
        }
        // Separators do not reset `digits`, so "4 D" gives 0x4D just as "4D" does.
        if (digits.size() == 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) {
        throw std::invalid_argument("odd number of hex digits: " + text);
    }
    return bytes;
}

std::string ToHex(std::span<const uint8_t> bytes) {
    std::string text;
    // Room for the longest cell: a blank, two digits and the terminating zero make 4 bytes.
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        text += cell;
    }
    return text;
}

}  // namespace mirel_rdp::test_support
