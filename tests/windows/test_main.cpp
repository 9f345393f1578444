// The Windows unit tests' main. The tests bind sockets and send on loopback
// and on the links the runner gives them; they run only where this computer
// has no network but loopback and the runner's test links (10.79.0.0/16),
// as inside the network namespace that scripts/wine-tests makes for them.
// Anywhere else they refuse to run, whoever starts them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/addr_table.h"
#include "platform/socket.h"

namespace {

bool private_network(std::string& why) {
    std::vector<ipv4_addr_row> rows;
    if (read_ipv4_addr_table(rows) != 0) {
        why = "the address table cannot be read";
        return false;
    }
    for (const auto& row : rows) {
        const std::uint32_t a = net_to_host32(row.addr);
        if ((a >> 24) == 127 || (a >> 16) == 0x0A4F) continue;  // 127/8, 10.79/16
        why = "this computer has the address " + ipv4_dotted(row.addr);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const socket_library sockets;
    if (!sockets.started()) {
        std::fprintf(stderr, "%s\n", SOCKET_LIBRARY_FAILED);
        return 1;
    }
    if (std::string why; !private_network(why)) {
        std::fprintf(stderr,
                     "unit_tests: not run: %s. These tests send on the networks they find; run them through "
                     "scripts/wine-tests, which gives them a network of their own.\n",
                     why.c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
