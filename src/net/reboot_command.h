// Sends the reboot request to one device: by MAC (broadcast on every local
// network) or by IPv4 address (unicast, can cross routers). Nothing is awaited.
#pragma once

#include <cstdint>

class reboot_command {
public:
    // 0 when the request went out, -1 otherwise (null `mac` included).
    int send_by_mac(const std::uint8_t* mac);
    // Addresses in network order; `local_ip` 0 means any local address.
    int send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip);
};
