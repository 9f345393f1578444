// Which local addresses broadcasts leave from, and that one link that fails
// does not stop the others.
#include "net/broadcast.h"

#include "hex.h"
#include "private_net.h"
#include "net/udp.h"

namespace broadcast_test {

using namespace private_net;

namespace {

// Checks the choice of broadcast addresses on a table written by hand, then real sends over a
// virtual link. Rows are built from dotted text and count as primary unless told otherwise;
// results are reduced to their addresses, in order, before they are compared. The send test runs
// isolated, with a capture that shows what actually left.
ipv4_addr_row row(const char* dotted, std::uint32_t ifindex, bool primary = true) {
    return {ip_of(dotted), ifindex, static_cast<std::uint16_t>(primary ? ADDR_ROW_PRIMARY : 0)};
}

std::vector<std::uint32_t> addrs(const std::vector<ipv4_addr_row>& rows) {
    std::vector<std::uint32_t> out;
    for (const auto& r : rows) out.push_back(r.addr);
    return out;
}

struct broadcast_test : isolated {};

}  // namespace

TEST(BroadcastInterfaces, SkipsAnyLoopbackAndSecondaryAndKeepsOneAddressPerLink) {
    const std::vector<ipv4_addr_row> table = {
        row("127.0.0.1", 1),         row("0.0.0.0", 2),     row("10.1.0.1", 2),
        row("10.1.0.9", 2, false),   row("10.2.0.1", 3, false), row("10.3.0.1", 4),
        row("10.4.0.1", 2),  // a second subnet on link 2
        row("127.0.0.2", 1),  // loopback, but not 127.0.0.1: the rule names that one address only
    };
    EXPECT_EQ(addrs(broadcast_interfaces(table)), addrs({row("10.1.0.1", 2), row("10.3.0.1", 4), row("127.0.0.2", 1)}));
    EXPECT_TRUE(broadcast_interfaces({row("127.0.0.1", 1), row("0.0.0.0", 2)}).empty());
}

TEST_F(broadcast_test, GoesOutFromEachInterfaceAddressAndCountsDoneWhenOneWorked) {
    run_isolated(veth_link({"10.77.0.1/24"}, {}), [&] {
        const int s = udp_open(0, 17784);
        ASSERT_GE(s, 0);
        ASSERT_EQ(udp_enable_broadcast(s), 0);
        // Opened before the first send, so that no datagram is missed.
        link_capture cap;
        const auto data = hex("01 02 03");
        // Link 999 does not exist; v0 does.
        const std::vector<ipv4_addr_row> table = {row("10.9.9.9", 999), row("10.77.0.1", ::if_nametoindex("v0"))};
        // The failing link stands first, so a loop that stopped at the first error would send
        // nothing and fail here.
        EXPECT_EQ(udp_broadcast_each_interface(s, 17784, data.data(), 3, table), 0);
        auto sent = cap.rest(300);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].src, ip_of("10.77.0.1"));
        // The limited broadcast address is expected, not the subnet's own 10.77.0.255.
        EXPECT_EQ(sent[0].dst, ip_of("255.255.255.255"));
        EXPECT_EQ(sent[0].payload, data);

        // With no row that works the call reports -1, and an empty table counts the same way.
        EXPECT_EQ(udp_broadcast_each_interface(s, 17784, data.data(), 3, {row("10.9.9.9", 999)}), -1);
        EXPECT_EQ(udp_broadcast_each_interface(s, 17784, data.data(), 3, {}), -1);
        EXPECT_TRUE(cap.rest(300).empty());
        udp_close(s);
    });
}

}  // namespace broadcast_test
