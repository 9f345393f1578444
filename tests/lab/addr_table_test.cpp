// The address table names each address's interface: what pelodrix-cli scan
// shows with --wide and matches with --interface.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lab.h"
#include "net/device_text.h"
#include "platform/addr_table.h"

namespace addr_table_test {

namespace {

struct ifname_case {
    const char* address;
    const char* ifname;
};

}  // namespace

TEST(AddrTable, EachRowCarriesItsInterfaceNameOrLabel) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.85.1.1/24");
    net.add_subnet("10.85.2.1/24");
    net.add_computer_address(s0, "10.85.1.200/24");
    lab::network::enter inside(net.computer());
    // An address given a label of its own shows under that label, as `ip addr` shows it.
    lab::ip({"addr", "add", "10.85.1.201/24", "dev", "lan0", "label", "lan0:web"});
    std::vector<ipv4_addr_row> rows;
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    std::map<std::string, std::string> seen;
    for (const auto& r : rows) seen[ipv4_text(r.addr)] = r.ifname;
    const ifname_case cases[] = {
        {"127.0.0.1", "lo"},     {"10.85.1.1", "lan0"},       {"10.85.1.200", "lan0"},
        {"10.85.2.1", "lan1"},   {"10.85.1.201", "lan0:web"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(seen.count(c.address), 1u);
        EXPECT_EQ(seen[c.address], c.ifname);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

}  // namespace addr_table_test
