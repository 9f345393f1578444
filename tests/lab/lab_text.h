// Small text helpers the lab tests share: addresses, bytes as the simulator
// logs them, and output split into lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "net/device_text.h"
#include "support/test_support.h"

namespace lab {

// A dotted address in network order; a test that writes a bad one fails.
inline std::uint32_t addr(const char* text) { return test_support::dotted(text); }

// Lower-case hex without separators, as quorvatin-sim logs a datagram.
inline std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string s;
    char two[3];
    for (const auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace lab
