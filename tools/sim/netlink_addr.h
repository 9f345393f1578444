// The IPv4 addresses of this network namespace's interfaces: listed, added
// and removed over rtnetlink, as a device that takes a new address does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct iface_addr {
    std::uint32_t addr = 0;  // network order
    std::uint8_t prefix = 0;
    std::uint32_t ifindex = 0;
    bool secondary = false;
};

// 0, or -1 with errno set.
int list_addresses(std::vector<iface_addr>& out);

// 0 when the address is on the interface afterwards (also when it was
// already there); otherwise -1 with errno set.
int add_address(std::uint32_t ifindex, std::uint32_t addr, std::uint8_t prefix);

// 0 when the address is gone from the interface (also when it was not there).
int remove_address(std::uint32_t ifindex, std::uint32_t addr);

// Lets the kernel keep the other addresses of a subnet when its primary one
// goes (net.ipv4.conf.<iface>.promote_secondaries); 0 or -1.
int promote_secondaries(const std::string& iface);

// Prefix length of a contiguous mask (network order); -1 for any other mask.
int mask_prefix(std::uint32_t net_mask);

}  // namespace sim
