// Small helpers the tests share: the rule for tests that cannot run here,
// dotted-quad addresses, and notifications that print readably when a check
// fails.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/messages.h"

namespace test_support {

// True when the environment variable CI is "true".
inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A dotted address in network order; a test that writes a bad one fails.
inline std::uint32_t dotted(const char* text) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << "not a dotted address: " << text;
    return a.s_addr;
}

// The dotted text of an address in network order.
inline std::string dotted_text(std::uint32_t network_order) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = network_order;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// A notification as a worker posts it, without its wparam.
struct message {
    unsigned id;
    std::intptr_t lparam;
    bool operator==(const message&) const = default;
};

inline const char* message_name(unsigned id) {
    switch (id) {
        case WM_SCAN_START: return "SCAN_START";
        case WM_SCAN_PROGRESS: return "SCAN_PROGRESS";
        case WM_SCAN_DONE: return "SCAN_DONE";
        case WM_DEVICE_FOUND: return "DEVICE_FOUND";
        case WM_SETIP_START: return "START";
        case WM_SETIP_PROGRESS: return "PROGRESS";
        case WM_SETIP_DONE: return "DONE";
        case WM_UPLOAD_START: return "UPLOAD_START";
        case WM_UPLOAD_PROGRESS: return "UPLOAD_PROGRESS";
        case WM_UPLOAD_DONE: return "UPLOAD_DONE";
        default: return "?";
    }
}

inline std::ostream& operator<<(std::ostream& os, const message& m) {
    return os << message_name(m.id) << "(" << m.lparam << ")";
}

}  // namespace test_support

// In a GoogleTest body or SetUp: skips with `reason` where the test cannot
// run here, and fails instead under CI=true, where a skipped test would hide
// that nothing was tested.
#define SKIP_OR_FAIL(reason)                                \
    do {                                                    \
        const std::string skip_reason_ = (reason);          \
        if (::test_support::in_ci()) {                      \
            FAIL() << skip_reason_;                         \
        } else {                                            \
            GTEST_SKIP() << skip_reason_;                   \
        }                                                   \
    } while (0)
