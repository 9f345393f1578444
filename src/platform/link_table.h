// The network interfaces of this computer (on Linux: of this network
// namespace) and whether each is up, whatever addresses they carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct link_row {
    std::string name;  // as ipv4_addr_row names it: the Linux name, or the Windows alias in UTF-8
    std::uint32_t ifindex = 0;
    bool up = false;  // administratively up and with a carrier
};

// Returns 0, or -1 with errno set.
int read_link_table(std::vector<link_row>& rows);
