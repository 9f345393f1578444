// The network lab for the tests: the lab itself (tools/lab/lab_network.h, the
// code pelodrix-lab builds a user's lab with) and the rule for tests that
// need it.
#pragma once

#include "lab_network.h"
#include "support/test_support.h"

// In a GoogleTest body: skips with the reason when the lab cannot be built
// here, and fails instead when CI=true.
#define LAB_REQUIRE_ROOT()                                        \
    do {                                                          \
        const std::string lab_reason_ = ::lab::unusable_reason(); \
        if (!lab_reason_.empty()) SKIP_OR_FAIL(lab_reason_);      \
    } while (0)
