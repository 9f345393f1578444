// Sends the reboot request to one device: by MAC (broadcast on every local
// network) or by IPv4 address (unicast, can cross routers). Nothing is awaited.
#pragma once

#include <cstdint>
#include <string>

class reboot_command {
public:
    // 0 when the request went out, -1 otherwise (null `mac` included).
    int send_by_mac(const std::uint8_t* mac);
    // Addresses in network order; `local_ip` 0 means any local address.
    int send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip);

    // Why the last send gave -1, in words for a user ("cannot send to
    // 10.0.0.5: Network is unreachable"); empty after a send that went out.
    const std::string& failure_reason() const { return reason_; }

private:
    int fail(std::string what, int code);

    std::string reason_;
};
