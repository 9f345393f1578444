// Every test program that links tests/support/private_network.cpp runs in a
// network namespace of its own with only loopback up, entered before main,
// whoever starts it (ctest, an IDE, the program by hand): nothing a test
// binds or sends can reach a network of the machine. As root the namespace
// is a plain one; otherwise it comes with a user namespace that maps the
// user to itself. Where neither can be made the program does not run its
// tests: it says why and exits with 77 (which the test runner counts as
// skipped), or 1 under CI=true.
#pragma once

#include <string>

namespace test_support {

// Makes a network namespace for the calling thread and brings its loopback
// up; empty on success, otherwise why it failed. Threads started afterwards
// live in it too.
std::string enter_private_network();

// Brings the loopback interface of the calling thread's namespace up.
std::string loopback_up();

// The network namespace ("net:[inode]") the program was started in, read
// before it entered its own.
const std::string& namespace_at_start();

}  // namespace test_support
