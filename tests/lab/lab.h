// The network lab for the tests: the lab itself (tools/lab/lab_network.h, the
// code pelodrix-lab builds a user's lab with) and the rule for tests that
// need it.
#pragma once

#include <sstream>
#include <string>

#include "lab_network.h"
#include "support/test_support.h"

// How many network namespaces are named "<prefix>-...": those of one lab.
inline std::size_t namespaces_with_prefix(const std::string& prefix) {
    const lab::result r = lab::run_here({"ip", "netns", "list"});
    std::istringstream in(r.out);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix + "-", 0) == 0) ++n;
    return n;
}

// In a GoogleTest body: skips with the reason when the lab cannot be built
// here, and fails instead when CI=true.
#define LAB_REQUIRE_ROOT()                                        \
    do {                                                          \
        const std::string lab_reason_ = ::lab::unusable_reason(); \
        if (!lab_reason_.empty()) SKIP_OR_FAIL(lab_reason_);      \
    } while (0)
