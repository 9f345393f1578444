// Small helpers the tests share: the rule for tests that cannot run here,
// dotted-quad addresses, and worker events that print readably when a check
// fails.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <variant>

#include "support/event_text.h"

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
