// The local IPv4 address table, as the system lists it.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::uint16_t ADDR_ROW_PRIMARY = 0x0001;

struct ipv4_addr_row {
    std::uint32_t addr = 0;        // network order
    std::uint32_t ifindex = 0;
    std::uint16_t type_flags = 0;  // ADDR_ROW_PRIMARY unless the kernel marks it secondary
    std::uint8_t prefix = 0;       // length of the subnet prefix
    // The interface's name: on Linux the address's label, which is its
    // interface's name unless given another; on Windows the interface's alias
    // ("Ethernet 2"), in UTF-8, which may be longer than a Linux name.
    char ifname[64] = {};
};

// Reads every IPv4 address of this computer (on Linux: of this network
// namespace), in the system's order: an rtnetlink address dump on Linux, IP
// Helper's GetIpAddrTable on Windows. Returns 0, or -1 with errno set.
int read_ipv4_addr_table(std::vector<ipv4_addr_row>& rows);
