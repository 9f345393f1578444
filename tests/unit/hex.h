// Test helper: byte tables written as hex text, the way packets are printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "01 00, C0 01" -> {0x01, 0x00, 0xC0, 0x01}; blanks and commas separate.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else out.push_back(static_cast<std::uint8_t>(hi << 4 | v)), hi = -1;
    }
    return out;
}

template <typename Container>
std::vector<std::uint8_t> bytes_of(const Container& c) {
    return std::vector<std::uint8_t>(c.begin(), c.end());
}

