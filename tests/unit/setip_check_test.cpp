/*
 * Tests the two checks made on a new device address: setip_address_problem, which refuses an
 * address outright with a reason, and setip_hints, which only lists warnings about a complete
 * plan. The first gets an address alone, so it judges by range; the second also weighs the mask,
 * the gateway, the listed devices and this computer's own subnets. Byte order matters throughout:
 * the address check, device records and local rows use network order, while the plan's address,
 * mask and gateway are in host order.
 */
#include "ops/setip_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace setip_check_test {

namespace {

std::uint32_t net(const char* dotted) { return inet_addr(dotted); }
// For the plan's fields only. On a little-endian machine, net() in its place would reverse the
// octets, and masks would then cut the wrong end.
std::uint32_t host(const char* dotted) { return ntohl(inet_addr(dotted)); }

struct address_case {
    const char* name;
    const char* address;
    const char* problem;  // part of the reason; null: accepted
};

void PrintTo(const address_case& c, std::ostream* os) { *os << c.name; }

class setip_address : public ::testing::TestWithParam<address_case> {};

}  // namespace

// A refusal must quote the address as well as the reason, so the message makes sense on its own;
// acceptance is an empty string.
TEST_P(setip_address, IsRefusedWithItsReasonOrAccepted) {
    const std::string problem = setip_address_problem(net(GetParam().address));
    if (GetParam().problem == nullptr) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().address), std::string::npos) << problem;
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, setip_address,
    ::testing::Values(address_case{"any", "0.0.0.0", "names no host"},
                      address_case{"this_network", "0.1.2.3", "names no host"},
                      address_case{"broadcast", "255.255.255.255", "broadcast address"},
                      address_case{"loopback", "127.0.0.1", "loopback"},
                      address_case{"loopback_last", "127.255.255.254", "loopback"},
                      address_case{"multicast_first", "224.0.0.1", "multicast"},
                      address_case{"multicast_last", "239.255.255.255", "multicast"},
                      address_case{"reserved_first", "240.0.0.1", "reserved"},
                      address_case{"reserved_high", "255.255.255.254", "reserved"},
                      address_case{"private", "10.71.2.31", nullptr},
                      address_case{"just_below_loopback", "126.255.255.255", nullptr},
                      address_case{"just_above_loopback", "128.0.0.0", nullptr},
                      address_case{"just_below_multicast", "223.255.255.255", nullptr},
                      address_case{"subnet_broadcast_is_a_hint_matter", "192.168.1.255", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Zeroing the record first matters for the name: strncpy stops one byte short of the end, and the
// zero left there terminates a name that fills the field.
device found(const char* ip, std::uint8_t last_mac, const char* name) {
    device_info d{};
    d.device_ip = net(ip);
    // 0x02 marks the MAC as locally administered. With last_mac 2 the whole reads
    // 02:00:00:00:00:02, as the expected hint shows.
    d.mac[0] = 0x02;
    d.mac[5] = last_mac;
    std::strncpy(d.name, name, sizeof d.name - 1);
    return device::from(d);
}

struct hint_case {
    const char* name;
    const char* new_ip;
    const char* mask;
    const char* gateway;
    // Compared whole, so the order and exact wording count too.
    std::vector<std::string> hints;
};

void PrintTo(const hint_case& c, std::ostream* os) { *os << c.name; }

class setip_hint : public ::testing::TestWithParam<hint_case> {};

}  // namespace

TEST_P(setip_hint, NamesEachProblemOnce) {
    const device self = found("10.5.0.10", 1, "Self");
    const device other = found("10.5.0.30", 2, "Other \xE2\x80\xAE name");  // with a right-to-left override
    const device far = found("10.7.0.30", 3, "Far");
    setip_plan plan;
    plan.new_ip = host(GetParam().new_ip);
    plan.subnet = host(GetParam().mask);
    plan.gateway = host(GetParam().gateway);
    plan.device = &self;
    const std::vector<device> listed{self, other, far};
    plan.listed = listed;
    plan.local = {{net("127.0.0.1"), 1, ADDR_ROW_PRIMARY, 8, {}}, {net("10.5.0.1"), 2, ADDR_ROW_PRIMARY, 24, {}}};
    EXPECT_EQ(setip_hints(plan), GetParam().hints);
}

INSTANTIATE_TEST_SUITE_P(
    Table, setip_hint,
    ::testing::Values(
        hint_case{"none", "10.5.0.11", "255.255.255.0", "10.5.0.1", {}},
        hint_case{"own_address_kept", "10.5.0.10", "255.255.255.0", "0.0.0.0", {}},
        hint_case{"gateway_outside", "10.5.0.11", "255.255.255.0", "10.6.0.1",
                  {"The gateway 10.6.0.1 is not in the subnet of 10.5.0.11 with mask 255.255.255.0."}},
        hint_case{"used_by_another_device_whose_name_is_made_harmless", "10.5.0.30", "255.255.255.0", "0.0.0.0",
                  {"10.5.0.30 is already the address of \"Other \xEF\xBF\xBD name\" (02:00:00:00:00:02)."}},
        hint_case{"outside_every_local_subnet", "192.168.9.9", "255.255.255.0", "0.0.0.0",
                  {"192.168.9.9 is outside every subnet of this computer: the device would not be reachable from "
                   "here after the change."}},
        hint_case{"everything_at_once", "10.7.0.30", "255.255.0.0", "10.8.0.1",
                  {"The gateway 10.8.0.1 is not in the subnet of 10.7.0.30 with mask 255.255.0.0.",
                   "10.7.0.30 is already the address of \"Far\" (02:00:00:00:00:03).",
                   "10.7.0.30 is outside every subnet of this computer: the device would not be reachable from "
                   "here after the change."}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list of local subnets has to count as unknown; taken literally, every address would be
// outside all of them and draw a warning.
TEST(setip_hints_without_knowledge, SayNothingAboutWhatIsNotKnown) {
    // The terminal knows no devices and may not read the address table.
    setip_plan plan;
    plan.new_ip = host("10.5.0.30");
    plan.subnet = host("255.255.255.0");
    EXPECT_TRUE(setip_hints(plan).empty());
}

}  // namespace setip_check_test
