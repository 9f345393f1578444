// Every test program runs in a network namespace of its own, entered before
// main (tests/support/private_network.cpp), however it was started.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "support/private_network.h"

namespace private_network_test {

TEST(PrivateNetwork, ProgramLeftTheNamespaceItWasStartedIn) {
    char buf[PATH_MAX] = {};
    // readlink writes no terminator, so the zero-filled buffer with its last byte held back is
    // what ends the text for std::string.
    ASSERT_GT(::readlink("/proc/self/ns/net", buf, sizeof buf - 1), 0);
    ASSERT_NE(test_support::namespace_at_start(), "");
    EXPECT_NE(std::string(buf), test_support::namespace_at_start());
}

TEST(PrivateNetwork, OnlyLoopbackAndItIsUp) {
    std::vector<std::string> names;
    if (struct if_nameindex* list = ::if_nameindex()) {
        // The array ends with an entry whose index is 0, not at a known count.
        for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
        ::if_freenameindex(list);
    }
    // If the list could not be read, names stays empty and this comparison fails instead of
    // passing unnoticed.
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
    const unsigned flags = [] {
        ifreq req{};
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::snprintf(req.ifr_name, IFNAMSIZ, "lo");
        const int rc = fd >= 0 ? ::ioctl(fd, SIOCGIFFLAGS, &req) : -1;
        if (fd >= 0) ::close(fd);
        // A failed socket or ioctl yields 0, which has no IFF_UP bit, so an unreadable state
        // counts as down.
        return rc == 0 ? static_cast<unsigned>(req.ifr_flags) : 0u;
    }();
    EXPECT_NE(flags & IFF_UP, 0u);
}

}  // namespace private_network_test
