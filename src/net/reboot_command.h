// Sends the reboot request to one device: by MAC (broadcast on every local
// network) or by IPv4 address (unicast, can cross routers). Nothing is awaited.
#pragma once

#include <cstdint>

#include "net/worker_result.h"

class reboot_command {
public:
    // Done when the request went out; otherwise why not, in words for a user
    // ("cannot send to 10.0.0.5: Network is unreachable"). A null `mac` is
    // refused.
    worker_result send_by_mac(const std::uint8_t* mac);
    // Addresses in network order; `local_ip` 0 means any local address.
    worker_result send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip);
};
