// Adding and removing IPv4 addresses of this network namespace's interfaces
// over rtnetlink, as a device that takes a new address does. The addresses
// themselves are listed by read_ipv4_addr_table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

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
